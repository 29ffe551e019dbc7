/*
 * Turns a Windows icon into top-down RGBA bytes. icon_rgba takes the icon's colour and mask
 * bitmaps from GetIconInfo, and read_bitmap copies each one as 32-bit blue-green-red-alpha rows.
 * When the colour image has no alpha, the mask supplies it; then blue and red are swapped.
 * load_icon_rgba loads an icon group at a given size and destroys that icon after converting it,
 * and default_window_icon uses the system's large icon size.
 */
#include "app/system/win32/window_icon.h"

#include "app/system/win32/resources/resource_ids.h"

#include <algorithm>

namespace dorv::app::win32 {

namespace {

// A bitmap's pixels as 32-bit blue, green, red, alpha, rows from the top; none unless every
// row was read.
std::optional<std::vector<std::uint8_t>> read_bitmap(HBITMAP bitmap, int width, int height)
{
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes GetDIBits write rows top-down, so row 0 is the top.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel, so 32 x 32 takes 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    HDC const dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr)
        return std::nullopt;
    // GetDIBits returns the number of rows it copied, and any fewer than height counts as failure.
    int const lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != height)
        return std::nullopt;
    return pixels;
}

}

std::optional<RgbaIcon> icon_rgba(HICON icon, int width, int height)
{
    if (icon == nullptr || width <= 0 || height <= 0)
        return std::nullopt;
    ICONINFO info {};
    if (!GetIconInfo(icon, &info))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> pixels;
    // A monochrome icon has no colour image: not supported.
    if (info.hbmColor != nullptr)
        pixels = read_bitmap(info.hbmColor, width, height);
    if (pixels) {
        bool has_alpha = false;
        // The alpha byte is at offset 3 of each pixel, and a single nonzero one means the image
        // carries its own alpha.
        for (std::size_t i = 3; i < pixels->size(); i += 4)
            has_alpha = has_alpha || (*pixels)[i] != 0;
        if (!has_alpha) {
            auto const mask = info.hbmMask != nullptr ? read_bitmap(info.hbmMask, width, height) : std::nullopt;
            // A mask byte of 0 marks an opaque pixel (alpha 255), and anything else a clear one;
            // with no readable mask the icon yields nothing.
            if (!mask)
                pixels.reset();
            else
                for (std::size_t i = 0; i + 3 < std::min(pixels->size(), mask->size()); i += 4)
                    (*pixels)[i + 3] = (*mask)[i] == 0 ? 255 : 0;
        }
    }
    if (pixels) {
        // The swap turns blue-green-red-alpha into red-green-blue-alpha.
        for (std::size_t i = 0; i + 3 < pixels->size(); i += 4)
            std::swap((*pixels)[i], (*pixels)[i + 2]);
    }
    // GetIconInfo leaves both bitmaps to the caller, so they are deleted here whether or not the
    // conversion succeeded.
    if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr)
        DeleteObject(info.hbmMask);
    if (!pixels)
        return std::nullopt;
    return RgbaIcon { width, height, std::move(*pixels) };
}

std::optional<RgbaIcon> load_icon_rgba(HMODULE module, int group, int width, int height)
{
    auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(group), IMAGE_ICON, width, height, 0));
    if (icon == nullptr)
        return std::nullopt;
    auto result = icon_rgba(icon, width, height);
    // icon_rgba leaves the icon to its caller, and this function loaded it.
    DestroyIcon(icon);
    return result;
}

std::optional<RgbaIcon> default_window_icon()
{
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    // GetSystemMetrics gives 0 when it fails.
    if (width <= 0)
        width = 32;
    if (height <= 0)
        height = 32;
    return load_icon_rgba(GetModuleHandleW(nullptr), DORV_PROGRAM_ICON, width, height);
}

}
