#pragma once

// The command line as the tray app reads it.

#include <string>
#include <string_view>
#include <vector>

namespace dorv::app {

inline constexpr std::string_view k_hidden_switch = "--hidden";

// True when one of the arguments (the program name excluded) is exactly "--hidden".
bool wants_hidden(std::vector<std::string> const& arguments);

// The arguments after the program name, as UTF-8 (on Windows read from the wide command line,
// whatever `argv` holds).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}
