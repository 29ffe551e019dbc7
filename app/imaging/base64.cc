/*
 * Encodes bytes as Base64. Each full three bytes become four alphabet characters, and a one- or
 * two-byte tail is finished with "=" padding.
 */
#include "app/imaging/base64.h"

#include <cstdint>

namespace dorv::app {

std::string base64_encode(std::string_view bytes)
{
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes reserve (6 / 3) * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const group = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8
            | static_cast<std::uint8_t>(bytes[i + 2]);
        out += k_alphabet[group >> 18 & 63];
        out += k_alphabet[group >> 12 & 63];
        out += k_alphabet[group >> 6 & 63];
        out += k_alphabet[group & 63];
    }
    // rest is 0, 1 or 2: one leftover byte gives two characters and "==", two give three
    // characters and "=".
    std::size_t const rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += k_alphabet[group >> 18 & 63];
        out += k_alphabet[group >> 12 & 63];
        out += rest == 2 ? k_alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}
