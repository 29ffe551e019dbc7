/*
 * Clamped arithmetic for placing windows on a monitor: scaled_offset turns a logical offset into
 * physical pixels and add_clamped adds it to a 32-bit coordinate, both held at the 32-bit limits
 * instead of wrapping.
 */
#include "app/desktop/monitor_area.h"

#include <cmath>
#include <limits>

namespace dorv::app {

std::int32_t scaled_offset(int logical, double scale)
{
    double const product = static_cast<double>(logical) * scale;
    if (std::isnan(product))
        return 0;
    double const low = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    double const high = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // Comparing as doubles first keeps the cast in range; a product such as 1e12 gives the
    // maximum. Otherwise truncation goes toward zero, so -3 × 1.5 = -4.5 gives -4.
    if (product <= low)
        return std::numeric_limits<std::int32_t>::min();
    if (product >= high)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(product));
}

std::int32_t add_clamped(std::int32_t a, std::int64_t b)
{
    // The sum is taken in 64 bits, so it cannot overflow before the clamp: 2147483000 + 1000 gives
    // 2147483647.
    std::int64_t const sum = static_cast<std::int64_t>(a) + b;
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(sum);
}

}
