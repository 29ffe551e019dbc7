#pragma once

// The first-run start at login, with its marker in the app data folder.

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

inline constexpr std::string_view k_autostart_marker = "autostart-set";

// What the first-run step did.
enum class FirstRun {
    NoFolder,        // the app data folder could not be resolved: start at login left as it is
    Unrecordable,    // the marker can't be written there: start at login left as it is
    AlreadyDone,     // the marker is there: start at login is left as the user set it
    AutostartFailed, // no marker written; the next start tries again
    Done,            // turned on, and the marker written
};

struct FirstRunStep {
    FirstRun outcome { FirstRun::Done };
    // For the user, once, when the app can't keep what it records (NoFolder, Unrecordable, or
    // a marker that failed after all): that its settings can't be saved, why, and that start
    // at login was left alone. Empty otherwise.
    std::string notice;
};

// Turns start at login on the first time the app runs for this user, and records that it did
// in the marker "autostart-set" (the one character "1") only once `set_autostart` succeeded.
// The marker is never read, rewritten or removed, so a user who turns start at login off keeps
// it off. Where the marker can't be written (no folder, a folder that can't be made or takes
// no file), start at login is not touched at all: turned on at every start, it would undo the
// user's "off" each time.
FirstRunStep turn_on_autostart_once(std::optional<std::filesystem::path> const& data_folder,
    std::function<Status(bool on)> const& set_autostart);

}
