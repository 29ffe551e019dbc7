#pragma once

#include <string>
#include <string_view>

namespace dorv {

// The name the Apps page shows for a running program: the exe name without a ".exe" or
// ".EXE" suffix (only those two spellings), its first character upper-cased (full Unicode
// mapping, which may give several characters). "steam.exe" gives "Steam".
std::string exe_display_name(std::string_view name);

}
