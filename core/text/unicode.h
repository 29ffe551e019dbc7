#pragma once

// The few Unicode operations the rules need, on UTF-8 text. Bytes that are not valid UTF-8
// pass through unchanged, so no input can make these fail.

#include <string>
#include <string_view>

namespace dorv {

// Full Unicode lower-case mapping (one character may become several, e.g. U+0130 becomes
// "i" + U+0307), including the final-sigma rule for U+03A3.
std::string to_lower_full(std::string_view text);

// Full Unicode upper-case mapping (one character may become several, e.g. U+00DF becomes
// "SS").
std::string to_upper_full(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends). Process names on Linux are bytes, the guard's
// answers are text.
std::string to_valid_utf8(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing Unicode White_Space characters / without leading ones /
// without trailing ones.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}
