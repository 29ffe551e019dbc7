/*
 * Decodes and encodes single UTF-8 characters under the strict rules: no overlong forms, no
 * surrogates, nothing above U+10FFFF. decode_utf8_before finds a character's first byte by walking
 * back over continuation bytes and then defers to decode_utf8_at, as is_valid_utf8 does for each
 * non-ASCII byte it meets.
 */
#include "core/text/utf8.h"

namespace dorv {

DecodedChar decode_utf8_at(std::string_view s, std::size_t i)
{
    auto const b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return { b0, 1 };
    std::size_t len;
    char32_t cp;
    char32_t min;
    // The lead byte gives the length and its payload bits: for E2 82 AC, len is 3 and cp starts at
    // 0x2, and the two continuation bytes make (0x82 << 6) | 0x2C = 0x20AC.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (i + len > s.size())
        return {};
    for (std::size_t k = 1; k < len; ++k) {
        auto const b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below min 0x80, so overlong forms are refused here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return {};
    return { cp, len };
}

DecodedChar decode_utf8_before(std::string_view s, std::size_t end)
{
    std::size_t start = end;
    // A UTF-8 sequence is at most 4 bytes; walk back over continuation bytes.
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80)
            break;
    }
    DecodedChar d = decode_utf8_at(s, start);
    // The end check rejects a valid character that stops short of `end`, and four continuation
    // bytes in a row, where the decode starts on a continuation byte and fails.
    if (d.cp && start + d.length == end)
        return d;
    return {};
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        DecodedChar const d = decode_utf8_at(bytes, i);
        if (!d.cp)
            return false;
        i += d.length;
    }
    return true;
}

}
