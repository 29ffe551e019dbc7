#pragma once

// A small PNG writer for program icons: 8-bit RGBA only, one IDAT, no ancillary chunks. The
// deflate step is handed in, so this file needs no compression library of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorv::app {

// Compresses `raw` into one zlib stream (header, deflate data, Adler-32); none on failure.
using ZlibCompress = std::function<std::optional<std::string>(std::string_view raw)>;

inline constexpr std::string_view k_png_data_url_prefix = "data:image/png;base64,";

// The PNG of `rgba` (4 bytes a pixel: red, green, blue, alpha; rows from the top): signature,
// IHDR (bit depth 8, colour type 6, no interlace), one IDAT holding every row with filter type
// 1 (Sub) in front of it, IEND. None when a side is 0 or above 2^31 - 1, when `rgba` does not
// hold exactly width x height pixels, or when `compress` fails.
std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba,
    ZlibCompress const& compress);

// The CRC-32 that PNG chunks carry (ISO 3309, as in zlib's crc32).
std::uint32_t png_crc32(std::string_view bytes);

// "data:image/png;base64," followed by the PNG in Base64.
std::string png_data_url(std::string_view png);

}
