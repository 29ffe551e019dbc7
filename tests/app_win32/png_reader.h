/*
 * Turns a "data:image/png;base64," address into a Png by stripping the prefix, base64-decoding the
 * rest and handing the bytes to read_png. read_png walks the chunks, checking each CRC, takes the
 * IHDR fields and joins the IDAT data. It then inflates that data with zlib into a buffer sized
 * exactly for the image and undoes each row's filter. Any failure gives no Png. A result also
 * keeps the chunk order and each row's filter byte, so tests can check how the image was written
 * as well as its pixels.
 */
#pragma once

// Reads back what the app's Windows facilities make: "data:image/png;base64," addresses and
// PNG files, decoded to RGBA pixels with every check a strict reader makes (signature, chunk
// order and checksums, the zlib stream, the row filters). Header-only, for these tests.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app_win32_test {

// On success rgba holds width * height * 4 bytes, row by row with no filter bytes, while
// chunk_types and filters record the layout as read.
struct Png {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint8_t bit_depth { 0 };
    std::uint8_t colour_type { 0 };
    std::uint8_t interlace { 0 };
    std::vector<std::string> chunk_types;
    std::vector<std::uint8_t> filters; // the filter type in front of each row
    std::vector<std::uint8_t> rgba;
};

// Works in groups of four characters, each giving 24 bits. For example, "TWE=" has one pad and
// yields the two bytes "Ma". Empty text gives an empty string; text whose length isn't a multiple
// of four gives none.
inline std::optional<std::string> base64_decode(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char const c = text[i + j];
            // '=' is padding only in the third or fourth place of the last group. Anywhere else
            // value('=') is -1 and decoding fails, and a real character after a pad fails through
            // the pad > 0 check.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            int const v = value(c);
            if (v < 0 || pad > 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // The first byte is always kept; one pad drops the last byte, two pads drop the last two.
        out += static_cast<char>(group >> 16);
        if (pad < 2)
            out += static_cast<char>(group >> 8 & 0xff);
        if (pad < 1)
            out += static_cast<char>(group & 0xff);
    }
    return out;
}

// Big-endian, as PNG stores its numbers. The caller must make sure four bytes exist from at.
inline std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Returns whichever of a (left), b (up) and c (up-left) lies nearest to a + b - c, with ties going
// to a and then to b. For example, a=10, b=20, c=5 gives p=25 and distances 15, 5, 20, so b is
// chosen.
inline std::uint8_t paeth(int a, int b, int c)
{
    int const p = a + b - c;
    int const pa = p > a ? p - a : a - p;
    int const pb = p > b ? p - b : b - p;
    int const pc = p > c ? p - c : c - p;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// 8-bit RGBA PNGs only (what the tray and the program icons use); none for anything else.
inline std::optional<Png> read_png(std::string_view bytes)
{
    static constexpr std::string_view k_signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.substr(0, 8) != k_signature)
        return std::nullopt;
    Png png;
    std::string compressed;
    std::size_t at = 8;
    // Each chunk takes 12 bytes beyond its data: 4 of length, 4 of type and 4 of CRC.
    while (at + 12 <= bytes.size()) {
        std::uint32_t const length = read_u32(bytes, at);
        // The remaining size is measured instead of adding length to at, so a huge length can't
        // wrap the sum; the loop condition keeps the subtraction from going below zero.
        if (length > bytes.size() - at - 12)
            return std::nullopt;
        std::string_view const type_and_data = bytes.substr(at + 4, 4 + length);
        // The CRC covers the type and the data, but not the length.
        std::uint32_t const crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(type_and_data.data()),
            static_cast<uInt>(type_and_data.size())));
        if (crc != read_u32(bytes, at + 8 + length))
            return std::nullopt;
        std::string const type(type_and_data.substr(0, 4));
        std::string_view const data = type_and_data.substr(4);
        png.chunk_types.push_back(type);
        // An IHDR of the wrong size is still listed, but its fields stay zero, so the check after
        // the loop rejects the image.
        if (type == "IHDR" && data.size() == 13) {
            png.width = read_u32(data, 0);
            png.height = read_u32(data, 4);
            png.bit_depth = static_cast<std::uint8_t>(data[8]);
            png.colour_type = static_cast<std::uint8_t>(data[9]);
            png.interlace = static_cast<std::uint8_t>(data[12]);
        } else if (type == "IDAT") {
            compressed += data;
        }
        at += 12 + length;
    }
    // A leftover tail too short for a chunk makes at differ from the size. The 4096 limit bounds
    // the buffer below to at most 16385 * 4096 bytes.
    if (at != bytes.size() || png.chunk_types.empty() || png.chunk_types.front() != "IHDR" || png.chunk_types.back() != "IEND"
        || png.bit_depth != 8 || png.colour_type != 6 || png.interlace != 0 || png.width == 0 || png.height == 0
        || png.width > 4096 || png.height > 4096)
        return std::nullopt;

    std::size_t const stride = std::size_t { png.width } * 4;
    // Each row is one filter byte followed by stride bytes; a width of 32 gives 129 bytes a row.
    std::string raw((stride + 1) * png.height, '\0');
    uLongf raw_size = static_cast<uLongf>(raw.size());
    // uncompress fails when the stream holds more than raw can take, and the size check catches a
    // stream that holds less, so only an exact fit passes.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<Bytef const*>(compressed.data()),
            static_cast<uLong>(compressed.size()))
            != Z_OK
        || raw_size != raw.size())
        return std::nullopt;

    png.rgba.assign(stride * png.height, 0);
    for (std::size_t y = 0; y < png.height; ++y) {
        auto const filter = static_cast<std::uint8_t>(raw[y * (stride + 1)]);
        png.filters.push_back(filter);
        for (std::size_t x = 0; x < stride; ++x) {
            int const in = static_cast<std::uint8_t>(raw[y * (stride + 1) + 1 + x]);
            // Neighbours come from bytes already decoded, and are zero off the image's top or left
            // edge. The step of 4 lines up the same channel of the previous pixel.
            int const left = x >= 4 ? png.rgba[y * stride + x - 4] : 0;
            int const up = y > 0 ? png.rgba[(y - 1) * stride + x] : 0;
            int const up_left = x >= 4 && y > 0 ? png.rgba[(y - 1) * stride + x - 4] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = left; break;
            case 2: predicted = up; break;
            case 3: predicted = (left + up) / 2; break;
            case 4: predicted = paeth(left, up, up_left); break;
            // A filter type above 4 rejects the whole image, even if earlier rows decoded.
            default: return std::nullopt;
            }
            // The sum wraps modulo 256 through the cast, as PNG filtering requires.
            png.rgba[y * stride + x] = static_cast<std::uint8_t>(in + predicted);
        }
    }
    return png;
}

inline constexpr std::string_view k_png_address_prefix = "data:image/png;base64,";

// The PNG inside a "data:image/png;base64," address.
inline std::optional<Png> read_png_address(std::string_view address)
{
    // Without the exact prefix there is no Png. Everything after it must be plain base64, with no
    // whitespace.
    if (address.substr(0, k_png_address_prefix.size()) != k_png_address_prefix)
        return std::nullopt;
    auto const bytes = base64_decode(address.substr(k_png_address_prefix.size()));
    if (!bytes)
        return std::nullopt;
    return read_png(*bytes);
}

}
