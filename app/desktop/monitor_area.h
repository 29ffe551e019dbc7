#pragma once

#include <cstdint>

namespace dorv::app {

// A monitor's whole rectangle (not its work area) in physical pixels, and its scale factor:
// physical pixels per logical pixel.
struct MonitorArea {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    double scale { 1.0 };
};

// A point in physical pixels (a window's top-left corner).
struct PhysicalPoint {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    friend bool operator==(PhysicalPoint, PhysicalPoint) = default;
};

// `logical` × `scale` truncated toward zero and clamped to the 32-bit range; a product that is
// not a number gives 0. Offsets are placed with this so a large or odd scale never wraps.
std::int32_t scaled_offset(int logical, double scale);

// a + b and a − b on 32-bit values, held at the 32-bit limits instead of wrapping.
std::int32_t add_clamped(std::int32_t a, std::int64_t b);

}
