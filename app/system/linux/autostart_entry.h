#pragma once

// Start at login on Linux: one XDG autostart entry, `<config home>/autostart/<app identifier>.desktop`,
// whose Exec line runs this program with `--hidden`. Desktop sessions that follow the XDG
// autostart rules start it when the user logs in. Any file of that name counts as the entry.

#include "app/system/autostart.h"
#include "app/system/linux/config_folder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

// Where the entry lives; none when there is no configuration folder.
std::optional<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line, quoted by the desktop-entry rules: always in double quotes,
// with `"`, `` ` ``, `$` and `\` escaped by a backslash, then every backslash doubled again
// because the whole value is itself a string with escapes (and `%` doubled for field codes).
std::string quote_exec_argument(std::string_view argument);

// The whole entry for the program at `program_path`: Exec = the quoted path, then --hidden.
std::string autostart_entry_text(std::string_view program_path);

}
