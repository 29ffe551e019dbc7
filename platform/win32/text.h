#pragma once

// UTF-8 inside the program, UTF-16 at the Windows calls.

#include <string>
#include <string_view>

namespace dorv::platform::win32 {

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// Bytes that are not UTF-8 become U+FFFD.
std::wstring to_wide(std::string_view text);

}
