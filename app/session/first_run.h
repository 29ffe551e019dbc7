#pragma once

// The first-run start at login, with its marker in the app data folder.

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace dorv::app {

inline constexpr std::string_view k_autostart_marker = "autostart-set";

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
