#include "app/imaging/png.h"

#include "app/imaging/base64.h"

#include <array>

namespace dorv::app {

namespace {

constexpr std::uint32_t k_max_side = 0x7FFFFFFF;
constexpr std::string_view k_signature { "\x89PNG\r\n\x1a\n", 8 };

constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto k_crc_table = make_crc_table();

void put_u32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v >> 24 & 0xFF);
    out += static_cast<char>(v >> 16 & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// Length, type, data and the CRC over type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t const crc_from = out.size();
    out += type;
    out += data;
    put_u32(out, png_crc32(std::string_view(out).substr(crc_from)));
}

// Every row as a filter-type byte 1 followed by each byte minus the byte one pixel to its left
// (0 left of the first pixel), modulo 256.
std::string sub_filtered(std::size_t width, std::size_t height, std::span<std::uint8_t const> rgba)
{
    std::size_t const row_bytes = width * 4;
    std::string raw;
    raw.reserve((row_bytes + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t const* row = rgba.data() + y * row_bytes;
        raw += '\x01';
        for (std::size_t i = 0; i < row_bytes; ++i) {
            std::uint8_t const left = i >= 4 ? row[i - 4] : 0;
            raw += static_cast<char>(static_cast<std::uint8_t>(row[i] - left));
        }
    }
    return raw;
}

}

std::uint32_t png_crc32(std::string_view bytes)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = k_crc_table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba,
    ZlibCompress const& compress)
{
    if (width == 0 || height == 0 || width > k_max_side || height > k_max_side || !compress)
        return std::nullopt;
    // Sides below 2^31 keep width x height x 4 inside 64 bits.
    std::uint64_t const expected = std::uint64_t { width } * height * 4;
    if (rgba.size() != expected)
        return std::nullopt;

    std::optional<std::string> idat = compress(sub_filtered(width, height, rgba));
    if (!idat || idat->size() > k_max_side)
        return std::nullopt;

    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += '\x08'; // bit depth
    header += '\x06'; // colour type: red, green, blue, alpha
    header += '\x00'; // compression method: deflate
    header += '\x00'; // filter method: adaptive (per-row filter types)
    header += '\x00'; // no interlace

    std::string png;
    png.reserve(k_signature.size() + 25 + 12 + idat->size() + 12);
    png += k_signature;
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", *idat);
    put_chunk(png, "IEND", {});
    return png;
}

std::string png_data_url(std::string_view png)
{
    std::string url(k_png_data_url_prefix);
    url += base64_encode(png);
    return url;
}

}
