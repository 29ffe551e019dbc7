#pragma once

// The points at which the activity probe tests whether a window can really be seen: a 5 × 5
// grid at 0.1, 0.3, 0.5, 0.7 and 0.9 of its width and height, down the left column first.

#include "app/desktop/monitor_area.h"

#include <array>
#include <cstdint>

namespace dorv::app {

// A window's place on the screen: left, top, width and height in screen pixels.
struct ScreenRect {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
};

// The smallest window, in either direction, that counts as seen.
inline constexpr std::int32_t k_min_seen_size = 40;

// Offsets are the whole part of size × fraction, multiplied in single precision and held at
// the 32-bit limits, so for any real window size they are the whole part of the decimal product.
std::array<PhysicalPoint, 25> probe_points(ScreenRect const& rect);

}
