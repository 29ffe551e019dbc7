#pragma once

// The parts of start-up that need no display: the command line, the first-run start at login
// with its marker, and the stacks of the app's own threads.

#include "core/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app {

inline constexpr std::string_view k_hidden_switch = "--hidden";
inline constexpr std::string_view k_autostart_marker = "autostart-set";
inline constexpr std::size_t k_context_stack_bytes = 8 * 1024 * 1024;
// The poller exchanges JSON with the guard and looks at the desktop, as the guard's own
// threads do on theirs.
inline constexpr std::size_t k_poller_stack_bytes = 2 * 1024 * 1024;

// True when one of the arguments (the program name excluded) is exactly "--hidden".
bool wants_hidden(std::vector<std::string> const& arguments);

// The arguments after the program name, as UTF-8 (on Windows read from the wide command line,
// whatever `argv` holds).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// What the first-run step did; start-up ignores it, tests read it.
enum class FirstRun {
    NoFolder,        // the app data folder could not be resolved
    AlreadyDone,     // the marker is there: start at login is left as the user set it
    AutostartFailed, // no marker written; the next start tries again
    Done,            // turned on; the marker was written (or writing it failed silently)
};

// Turns start at login on the first time the app runs for this user, and records that it did
// in the marker "autostart-set" (the one character "1") only once `set_autostart` succeeded.
// The marker is never read, rewritten or removed, so a user who turns start at login off keeps
// it off. Nothing here reports a failure to the user.
FirstRun turn_on_autostart_once(std::optional<std::filesystem::path> const& data_folder,
    std::function<Status(bool on)> const& set_autostart);

}
