/*
 * Builds a rectangle's 25 probe points from whole-pixel offsets into its width and height, one
 * column per x fraction.
 */
#include "app/system/probe_points.h"

#include <cmath>
#include <limits>

namespace dorv::app {

namespace {

constexpr std::array<float, 5> k_fractions { 0.1f, 0.3f, 0.5f, 0.7f, 0.9f };

std::int32_t fraction_of(std::int32_t size, float fraction)
{
    float const product = static_cast<float>(size) * fraction;
    // The product is clamped before the cast, because converting an out-of-range float to int32 is
    // undefined; 2147483647.0f itself rounds to 2^31.
    if (product >= 2147483647.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (product <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(product));
}

}

std::array<PhysicalPoint, 25> probe_points(ScreenRect const& rect)
{
    std::array<PhysicalPoint, 25> points {};
    std::size_t next = 0;
    for (float const fx : k_fractions) {
        // Width 300 gives offset 150 at 0.5 and 30 at 0.1; points[0..4] share the first column's
        // x.
        std::int32_t const x = add_clamped(rect.left, fraction_of(rect.width, fx));
        for (float const fy : k_fractions)
            points[next++] = { x, add_clamped(rect.top, fraction_of(rect.height, fy)) };
    }
    return points;
}

}
