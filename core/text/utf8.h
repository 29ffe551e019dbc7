#pragma once

// Reading and writing UTF-8 bytes. Valid means well-formed in the strict sense: no overlong
// forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// One character read from UTF-8 bytes: its code point, or nothing (length 1) where the bytes
// do not start a valid sequence.
struct DecodedChar {
    std::optional<char32_t> cp;
    std::size_t length { 1 };
};

// The character that starts at byte `i` (i < s.size()).
DecodedChar decode_utf8_at(std::string_view s, std::size_t i);

// The character that ends just before byte `end` (0 < end <= s.size()); nothing when the bytes
// before `end` do not end with a valid sequence.
DecodedChar decode_utf8_before(std::string_view s, std::size_t end);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view bytes);

}
