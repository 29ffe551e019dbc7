#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dorv::app {

struct AssetTable;

// An image as 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct RgbaImage {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> pixels;
};

// Decodes PNG bytes into 8-bit RGBA; none for anything else (or empty bytes). Each backend
// provides it.
std::optional<RgbaImage> decode_png(std::string_view bytes);

// What the window shell is started with. The constants (identity, the main window, the policy,
// what the pages may ask) are in app_config.h; this adds what is made at start-up.
struct AppContext {
    AssetTable const* pages { nullptr };
    // The eye; also the tray's picture at rest. None when it cannot be decoded.
    std::optional<RgbaImage> default_window_icon;
};

// Builds the context around the embedded pages. Never fails: an icon that cannot be made only
// leaves the default window icon empty.
AppContext build_app_context(AssetTable const& pages);

}
