#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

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
inline std::int32_t scaled_offset(int logical, double scale)
{
    double const product = static_cast<double>(logical) * scale;
    if (std::isnan(product))
        return 0;
    double const low = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    double const high = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (product <= low)
        return std::numeric_limits<std::int32_t>::min();
    if (product >= high)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(product));
}

// a + b and a − b on 32-bit values, held at the 32-bit limits instead of wrapping.
inline std::int32_t add_clamped(std::int32_t a, std::int64_t b)
{
    std::int64_t const sum = static_cast<std::int64_t>(a) + b;
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(sum);
}

}
