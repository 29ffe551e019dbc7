#pragma once

// Whether a program file name ends in ".exe" in any letter case: the one test of the suffix
// that the program rules and the naming of Windows programs share (header-only, so code that
// links nothing of the core can use it too).

#include <string_view>

namespace dorv {

// The lower-case form of "E", "X" and "." is never written by another character, so whether a
// name ends in ".exe" once lowered shows in its last four bytes; ".exe" alone is such a name,
// as a rule's exe name may be.
inline bool ends_with_exe_any_case(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view const end = name.substr(name.size() - 4);
    return end[0] == '.' && (end[1] | 0x20) == 'e' && (end[2] | 0x20) == 'x' && (end[3] | 0x20) == 'e';
}

}
