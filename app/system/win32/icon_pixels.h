#pragma once

// The pixels of a Windows icon, read the way the shell and GDI hand them out.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace dorv::app {

struct IconPixels {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgba; // 4 bytes a pixel: red, green, blue, alpha; rows from the top
};

// The colour image of `icon` at its own size, as GetDIBits gives it in 32 bits a pixel (rows
// from the top), turned from blue-green-red-alpha into red-green-blue-alpha. The alpha bytes
// are left as delivered and the mask is not read. None for a monochrome icon (no colour image)
// and when a bitmap can't be read. The icon stays the caller's; the bitmaps that GetIconInfo
// makes are deleted on every path.
std::optional<IconPixels> icon_colour_pixels(HICON icon);

}
