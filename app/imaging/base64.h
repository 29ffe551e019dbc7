#pragma once

#include <string>
#include <string_view>

namespace dorv::app {

// Standard Base64 (A-Z, a-z, 0-9, "+", "/"), padded with "=" to a multiple of four
// characters, on one line.
std::string base64_encode(std::string_view bytes);

}
