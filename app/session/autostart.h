#pragma once

// Start at login: one XDG autostart entry, `<config home>/autostart/<app identifier>.desktop`,
// whose Exec line runs this program with `--hidden`. Desktop sessions that follow the XDG
// autostart rules start it when the user logs in.
//
// Every call blocks only for a few small file operations; none takes a lock. Two calls that
// overlap each write or remove the whole entry; the last one wins.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

// The one failure text of turning start at login on or off. Pages show it as it stands.
inline constexpr std::string_view k_autostart_failure = "Windows didn't take the change.";

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. None when neither gives an absolute path.
std::optional<std::filesystem::path> config_home();

// Where the entry lives; none when there is no configuration folder.
std::optional<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line, quoted by the desktop-entry rules: always in double quotes,
// with `"`, `` ` ``, `$` and `\` escaped by a backslash, then every backslash doubled again
// because the whole value is itself a string with escapes (and `%` doubled for field codes).
std::string quote_exec_argument(std::string_view argument);

// The whole entry for the program at `program_path`: Exec = the quoted path, then --hidden.
std::string autostart_entry_text(std::string_view program_path);

// Whether an entry is in place; true for any file of that name, whatever it starts.
bool autostart_query();

// Turns start at login on (writes the entry for the running program, replacing any entry of
// that name) or off (removes it). Off succeeds when the entry is gone afterwards, also when it
// was never there. Failures: k_autostart_failure, or, when on and the running program's own
// path cannot be read, the system's description of that error.
Status set_autostart(bool on);

// The full path of the running program file, or the system's description of why not.
Result<std::string> own_program_path();

}
