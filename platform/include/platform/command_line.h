#pragma once

#include <string>
#include <string_view>

namespace dorv::platform {

// One command-line argument by the rule Windows programs split their command line with: left
// as it is when non-empty and free of double quotes, spaces, tabs, line feeds and vertical
// tabs; otherwise in double quotes, with each quote escaped by a backslash and the backslashes
// before a quote or the closing quote doubled. The program then receives the text unchanged.
std::string quote_argument(std::string_view text);

}
