#pragma once

// The watcher's system on Linux: the app in a child process (fork and exec), its channel a
// pipe, its end learnt through SIGCHLD. The signals that ask the watcher to end (TERM, INT,
// HUP, QUIT) are held blocked except while the watcher waits, so each one either comes inside
// a wait, where it is passed on to the app and ends the wait, or is still pending when the
// watcher asks for it: none comes between a check and a wait and is lost there. The watcher
// has one thread: nothing else may run in its process.

#include "app/session/watch_loop.h"

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dorv::app {

class LinuxWatcher final : public WatcherSystem {
public:
    // Watches `app_program`. Takes the signals over at once: make one, early in `main`.
    explicit LinuxWatcher(std::string app_program);
    LinuxWatcher(LinuxWatcher const&) = delete;
    LinuxWatcher& operator=(LinuxWatcher const&) = delete;

    bool start_app(std::vector<std::string> const& arguments, WatchHandover handover) override;
    AppEnd wait_for_app(ChannelReader& told) override;
    void sleep(std::chrono::milliseconds wait) override;
    std::optional<int> request_to_end() override;
    void run_app_here(std::vector<std::string> const& arguments) override;
    Clock::time_point now() override { return Clock::now(); }

private:
    std::string m_program;
    // The signal mask the watcher was started with, which the app gets too.
    sigset_t m_started_with {};
    // Outside the waits: the signals taken over are blocked as well.
    sigset_t m_holding {};
    // Inside them: those let in.
    sigset_t m_waiting {};
    pid_t m_app { -1 };
    // The channel's reading end while the app may still write to it.
    int m_channel { -1 };

    // What the app gets of the watcher's signal handling: none of its handlers, its mask as
    // the watcher found it. In the child, right before the exec.
    void give_back_signals() const;
    void read_channel(ChannelReader& told);
};

// Ends the watcher as `end` says: by the same exit status, or killed by the same signal.
[[noreturn]] void end_watcher_as(AppEnd end);

}
