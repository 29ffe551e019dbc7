#pragma once

// How Windows splits a command line into words.

#include <string>
#include <vector>

namespace dorv::platform::win32 {

// The arguments on a command line as the system's splitter finds them, each as UTF-8: every
// word after the first, which it reads by the program-name rule and which is left out.
std::vector<std::string> command_line_arguments(wchar_t const* line);

}
