// PNG decoding for the app (app_context.h) on Windows: the system reads the PNG as an icon
// image at its own size, and the icon's pixels are read back.

#include "app/desktop/app_context.h"
#include "app/shell/win32/tray_icon.h"
#include "app/system/win32/window_icon.h"

namespace dorv::app {

namespace {

// The width and height in the PNG's header chunk, which follows its 8-byte signature.
bool png_size(std::string_view bytes, int& width, int& height)
{
    constexpr std::size_t k_header_end = 8 + 8 + 8;
    if (bytes.size() < k_header_end || bytes.substr(12, 4) != "IHDR")
        return false;
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    std::uint32_t const w = big_endian(16);
    std::uint32_t const h = big_endian(20);
    // The pictures the app decodes are icons; anything larger is not one of them.
    constexpr std::uint32_t k_largest = 4096;
    if (w == 0 || h == 0 || w > k_largest || h > k_largest)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

}

std::optional<RgbaImage> decode_png(std::string_view bytes)
{
    int width = 0;
    int height = 0;
    if (!png_size(bytes, width, height))
        return std::nullopt;
    win32::UniqueIcon const icon = win32::icon_from_png(bytes);
    if (!icon)
        return std::nullopt;
    std::optional<win32::RgbaIcon> pixels = win32::icon_rgba(icon.get(), width, height);
    if (!pixels)
        return std::nullopt;
    return RgbaImage { pixels->width, pixels->height, std::move(pixels->pixels) };
}

}
