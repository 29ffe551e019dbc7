#pragma once
// The default window icon: the program's own icon group as RGBA pixels, which the windows and
// the tray at rest show.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace dorv::app::win32 {

// 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct RgbaIcon {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> pixels;
};

// The program's icon group at the system's large icon size (32 x 32 when the system gives
// none). None when the group is missing or can't be read; nothing is reported.
std::optional<RgbaIcon> default_window_icon();

// Icon group `group` of `module`, as Windows picks and scales it for width x height.
std::optional<RgbaIcon> load_icon_rgba(HMODULE module, int group, int width, int height);

// The pixels of an icon at width x height. An icon whose colour image has no alpha at all takes
// its transparency from the mask. The icon stays the caller's.
std::optional<RgbaIcon> icon_rgba(HICON icon, int width, int height);

}
