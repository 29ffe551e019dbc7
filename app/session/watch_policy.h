#pragma once

// What the app's watcher does when the app's process ends. The app ends of its own will only
// with the statuses below; any other end (a signal of whatever kind, the kernel's out-of-memory
// kill included, or an exit the app didn't make) is a fault, and the app is started again,
// hidden: at once the first time, then after 1, 2, 4 … up to 60 s while it keeps failing soon
// after its start. A request to end sent to the watcher (which passes it on to the app) ends
// the watcher however the app then ends.
//
// Only the decisions, free of any process: the watcher (app/watcher) reports each end and does
// what it is told.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorv::app {

// How the app's process ended: its exit status, or the number of the signal that ended it.
struct AppEnd {
    enum class By { Exit, Signal };
    By by { By::Exit };
    int code { 0 };

    static AppEnd exited(int status) { return { By::Exit, status }; }
    static AppEnd signalled(int signal) { return { By::Signal, signal }; }
    friend bool operator==(AppEnd const&, AppEnd const&) = default;
};

// The exit statuses the app ends with of its own will: Quit, and a start that found the app
// running already (0); a start that failed (101), as when the session's display has gone.
inline constexpr int k_app_chose_to_end = 0;
inline constexpr int k_app_could_not_start = 101;
// What the watcher's child ends with when the app's program can't be run at all.
inline constexpr int k_app_program_not_run = 127;

// The next step: start the app again after a wait, or end the watcher as the app ended (by the
// same exit status, or the same signal).
struct StartAgain {
    std::chrono::milliseconds after { 0 };
    friend bool operator==(StartAgain const&, StartAgain const&) = default;
};
struct EndWatch {
    AppEnd as;
    friend bool operator==(EndWatch const&, EndWatch const&) = default;
};
using WatchStep = std::variant<StartAgain, EndWatch>;

class WatchPolicy {
public:
    // An app that lived this long had started well: its fault starts it again at once.
    static constexpr std::chrono::seconds k_settled { 60 };
    // The longest wait between two starts.
    static constexpr std::chrono::seconds k_longest_wait { 60 };

    // The app's process ended as `end` after living `lived`. `asked` is the signal by which the
    // watcher was asked to end (and which it passed on), when one came.
    WatchStep after_end(AppEnd end, std::chrono::steady_clock::duration lived, std::optional<int> asked);

private:
    // Faults in a row, each within k_settled of its start.
    int m_quick_faults { 0 };
};

// The arguments of a start of the app: the user's own at the first (`restarts` 0); after a
// fault also "--hidden", once: the main window is not the user's ask that time.
std::vector<std::string> start_arguments(std::vector<std::string> const& user_arguments, int restarts);

}
