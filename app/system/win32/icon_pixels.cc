/*
 * Reads an icon's colour bitmap into IconPixels. GetIconInfo makes the bitmaps, GetObjectW gives
 * the size, and GetDIBits fills a buffer sized beforehand, whose channels are then reordered.
 */
#include "app/system/win32/icon_pixels.h"

#include "app/system/win32/gdi_handles.h"

#include <utility>

namespace dorv::app {

std::optional<IconPixels> icon_colour_pixels(HICON icon)
{
    ICONINFO info {};
    if (icon == nullptr || !GetIconInfo(icon, &info))
        return std::nullopt;
    // Both bitmaps are owned before any early return, so the unread mask is freed too.
    win32::UniqueBitmap const colour(info.hbmColor);
    win32::UniqueBitmap const mask(info.hbmMask);
    if (colour.get() == nullptr)
        return std::nullopt;
    BITMAP bitmap {};
    if (GetObjectW(colour.get(), sizeof bitmap, &bitmap) == 0 || bitmap.bmWidth <= 0 || bitmap.bmHeight <= 0)
        return std::nullopt;

    BITMAPINFO request {};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = bitmap.bmWidth;
    request.bmiHeader.biHeight = -bitmap.bmHeight; // rows from the top
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;

    IconPixels pixels;
    pixels.width = static_cast<std::uint32_t>(bitmap.bmWidth);
    pixels.height = static_cast<std::uint32_t>(bitmap.bmHeight);
    // Widened to size_t before multiplying, so a 32 by 32 icon needs 4096 bytes with no 32-bit
    // overflow.
    pixels.rgba.assign(std::size_t { pixels.width } * pixels.height * 4, 0);
    HDC const context = CreateCompatibleDC(nullptr);
    if (context == nullptr)
        return std::nullopt;
    // At 32 bits a pixel each row is exactly width times 4 bytes, with no padding to skip.
    int const lines = GetDIBits(context, colour.get(), 0, pixels.height, pixels.rgba.data(), &request, DIB_RGB_COLORS);
    DeleteDC(context);
    if (lines == 0)
        return std::nullopt;
    // Swaps bytes 0 and 2 of each pixel, so B,G,R,A becomes R,G,B,A.
    for (std::size_t i = 0; i + 3 < pixels.rgba.size(); i += 4)
        std::swap(pixels.rgba[i], pixels.rgba[i + 2]);
    return pixels;
}

}
