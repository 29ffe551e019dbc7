#pragma once

// A volume that keeps 8.3 names knows a file by two names: its own (long) one and a short form
// such as GAMEST~1.EXE. A program started by its short path is listed by the short form (on
// Windows, and under wine where the path ends in a dot or a space), while the rules know
// programs by their own names.

#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform::win32 {

// Whether `name`, a file name as the process list gives it, can be a short form the system
// made for a longer name: an 8.3 name (a base of 1 to 8 characters, then, optionally, one dot
// and an extension of 1 to 3) that holds a "~", in any case, of characters a short name may
// hold. A file whose own name has that form is one too: looking it up gives that name back.
bool can_be_short_name(std::wstring_view name);

// The long form of the file name that ends `path`, as the file system resolves it; none when no
// such file is found, or when that name holds a wildcard. One look-up in one folder, however
// long the path.
std::optional<std::wstring> long_file_name(std::wstring_view path);

}
