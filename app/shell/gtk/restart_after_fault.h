#pragma once

// The app outlives a fault of WebKit's side of it. WebKit ends the whole process, from inside,
// when one of its web processes dies as it starts (killed within a moment of its start) or
// can't be started at all (the machine is out of process ids); nothing in the process can
// stop it. So the process the user started stays, small and asleep, as the app's watcher: it
// runs the app in a child process, the same program with the same arguments, and when that
// child ends by a fault (a signal that means one: abort, trap, bad memory access and the like)
// it starts it again, hidden, at once the first time and then less and less often while it
// keeps failing soon after its start. The child tells the watcher which seal it shows, so that
// the app started again shows it again (the guard's events that led to it are not told again),
// and how far it has followed the guard's events, so that the app started again goes on from
// there (the events that came while it started are shown then, the ones before are not).
// Any other end of the child ends the watcher the same way: its exit status, or the signal that
// ended it. A signal that asks the watcher to end (TERM, INT, HUP, QUIT) is passed on to the
// child; the child ends with the watcher.

#include <optional>
#include <string>

namespace dorv::app {

// Call first thing in `main`, before any thread, once WebKit's environment is set: the process
// becomes the watcher and never returns, unless it is the watched child already (then it
// returns at once) or no child can be made (then it returns and runs the app itself).
void run_app_under_watch(char** argv);

// What the watcher handed this start of the app; none when the app runs unwatched. Read once,
// by the first call, which takes the handed-over values out of the environment (the programs
// the app starts don't get them): call it right after run_app_under_watch.
struct WatchedStart {
    // How many times the app has been started again after a fault.
    int restarts { 0 };
    // The seal the app showed when it failed, as the app told it (tell_watcher_seal); empty
    // for none.
    std::string seal_line;
    // How far the app that failed had followed the guard, as it told it (tell_watcher_place);
    // empty when it never told.
    std::string place_line;
    // Where the watcher hears this start.
    int channel { -1 };
};
std::optional<WatchedStart> const& watched_start();

// Tells the watcher the line that stands for the seal shown now ("" for none). Nothing when the
// app runs unwatched, or for a line that can't be carried (too long, or more than one line).
// Any thread.
void tell_watcher_seal(std::string const& line);

// Tells the watcher the line that stands for how far the app has followed the guard, as
// tell_watcher_seal does. Any thread.
void tell_watcher_place(std::string const& line);

// Longer lines are not carried.
inline constexpr std::size_t k_most_carried_line = 16 * 1024;

}
