#pragma once

// The programs the desktop offers by name: the application entries (.desktop files) in the XDG
// data folders. A Windows program name such as "code.exe" becomes a program here only through
// such an entry, never through whatever file of that name happens to be on PATH: a name
// shared by an unrelated tool (a terminal editor called "editor", say) must not start it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app {

// An entry that can be started: its desktop file id ("code.desktop") and the command its Exec
// line runs, field codes removed.
struct DesktopEntry {
    std::string id;
    std::vector<std::string> command;
};

// The "applications" folders in the order the desktop reads them: $XDG_DATA_HOME (else
// ~/.local/share), then each folder of $XDG_DATA_DIRS (else /usr/local/share:/usr/share).
std::vector<std::string> application_folders();

// The entry the desktop offers for a program name (without ".exe"), compared without regard to
// ASCII letter case: first the entry whose id is the name + ".desktop", else the first entry
// (by id) whose command's program file is called so. An entry that is hidden, is not an
// application, needs a terminal, or whose TryExec program is missing is never offered; an id
// found in an earlier folder hides the same id in later ones.
std::optional<DesktopEntry> find_desktop_entry(std::string_view name);

// The arguments of an Exec value (after the general escapes of the file format): split at
// blanks outside double quotes, the quoting's escapes undone, field codes such as %f and %U
// removed ("%%" is a percent sign). None when the quoting is broken or nothing is left.
std::optional<std::vector<std::string>> exec_command(std::string_view exec);

}
