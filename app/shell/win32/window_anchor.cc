/*
 * Works out where a window goes when its monitor changes. `corner_anchor` records the window's
 * distances from its monitor's nearer side and nearer top or bottom edge. `anchored_place` turns
 * those distances back into a top-left corner on the monitor as it is now, scaled by the ratio of
 * the two scales. Sums run in 64 bits and are narrowed to int32 only at the end.
 */
#include "app/shell/win32/window_anchor.h"

#include <algorithm>
#include <cmath>

namespace dorv::app::win32 {

namespace {

std::int64_t right_of(MonitorArea const& monitor) { return static_cast<std::int64_t>(monitor.left) + monitor.width; }
std::int64_t bottom_of(MonitorArea const& monitor) { return static_cast<std::int64_t>(monitor.top) + monitor.height; }

std::int64_t rescaled(std::int32_t distance, double from, double to)
{
    // Equal scales, or a scale that isn't positive (NaN included), leave the distance as taken.
    // Example: 300 at scale 1.5 moved to 1.0 gives 200, truncated toward zero.
    if (from == to || !(from > 0) || !(to > 0))
        return distance;
    double const scaled = std::trunc(static_cast<double>(distance) / from * to);
    return static_cast<std::int64_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

std::int32_t within(std::int64_t place, std::int64_t size, std::int64_t low, std::int64_t high)
{
    // The min comes before the max, so when the window is larger than the span, `low` wins.
    // Example: place 1900, size 400, span 0..1920: min(1900, 1520) gives 1520.
    place = std::max(std::min(place, high - size), low);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(place, INT32_MIN, INT32_MAX));
}

}

CornerAnchor corner_anchor(RECT const& window, MonitorArea const& monitor)
{
    CornerAnchor anchor;
    anchor.scale = monitor.scale;
    std::int64_t const to_left = static_cast<std::int64_t>(window.left) - monitor.left;
    std::int64_t const to_right = right_of(monitor) - window.right;
    std::int64_t const to_top = static_cast<std::int64_t>(window.top) - monitor.top;
    std::int64_t const to_bottom = bottom_of(monitor) - window.bottom;
    // A strict `<`, so a window exactly centred keeps the left or top edge.
    anchor.from_right = to_right < to_left;
    anchor.from_bottom = to_bottom < to_top;
    auto const held = [](std::int64_t value) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX)); };
    // From the right, the distance runs to the window's left side, so `right_of(monitor) - across`
    // gives the left coordinate directly.
    anchor.across = held(anchor.from_right ? right_of(monitor) - window.left : to_left);
    anchor.down = held(anchor.from_bottom ? bottom_of(monitor) - window.top : to_top);
    return anchor;
}

PhysicalPoint anchored_place(CornerAnchor const& anchor, RECT const& window, MonitorArea const& monitor)
{
    std::int64_t const across = rescaled(anchor.across, anchor.scale, monitor.scale);
    std::int64_t const down = rescaled(anchor.down, anchor.scale, monitor.scale);
    std::int64_t const x = anchor.from_right ? right_of(monitor) - across : monitor.left + across;
    std::int64_t const y = anchor.from_bottom ? bottom_of(monitor) - down : monitor.top + down;
    std::int64_t const width = static_cast<std::int64_t>(window.right) - window.left;
    std::int64_t const height = static_cast<std::int64_t>(window.bottom) - window.top;
    return PhysicalPoint { within(x, width, monitor.left, right_of(monitor)), within(y, height, monitor.top, bottom_of(monitor)) };
}

PhysicalPoint place_within(RECT const& window, RECT const& area)
{
    std::int64_t const width = static_cast<std::int64_t>(window.right) - window.left;
    std::int64_t const height = static_cast<std::int64_t>(window.bottom) - window.top;
    return PhysicalPoint { within(window.left, width, area.left, area.right), within(window.top, height, area.top, area.bottom) };
}

}
