/*
 * Turns a corner name into the countdown window's top-left point on a monitor, by adding offsets
 * scaled by the monitor's scale to its edges.
 */
#include "app/guard_link/countdown_corner.h"

namespace dorv::app {

PhysicalPoint timer_position(MonitorArea const& monitor, std::string_view corner)
{
    // Any other name leaves both false, which gives top right.
    bool const left = corner == "topLeft" || corner == "bottomLeft";
    bool const bottom = corner == "bottomLeft" || corner == "bottomRight";
    double const s = monitor.scale;
    // 232 is the 212-pixel pill plus the 20-pixel right margin, taken back from the right edge.
    std::int32_t const x = left
        ? add_clamped(monitor.left, scaled_offset(16, s))
        : add_clamped(add_clamped(monitor.left, monitor.width), -static_cast<std::int64_t>(scaled_offset(232, s)));
    // 112 is the 48-pixel pill plus the 64-pixel bottom margin.
    std::int32_t const y = bottom
        ? add_clamped(add_clamped(monitor.top, monitor.height), -static_cast<std::int64_t>(scaled_offset(112, s)))
        : add_clamped(monitor.top, scaled_offset(16, s));
    return { x, y };
}

}
