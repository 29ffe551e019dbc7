#pragma once

// Where a window that the app placed keeps its place when its monitor changes (another
// resolution or scale, a monitor gone): at the same distances from the monitor's nearer left or
// right edge and nearer top or bottom edge. A window in a corner of its monitor (the countdown)
// is in that corner again of the monitor as it is now, and on it, not off its new edge. Any
// other window is only brought back onto its monitor, by the shortest way.

#include "app/desktop/monitor_area.h"

#include <windows.h>

#include <cstdint>

namespace dorv::app::win32 {

struct CornerAnchor {
    bool from_right { false };
    bool from_bottom { false };
    // Physical pixels from the left edge to the window's left side, or from the window's left
    // side to the right edge; likewise from the top or to the bottom.
    std::int32_t across { 0 };
    std::int32_t down { 0 };
    // The monitor's scale when the distances were taken.
    double scale { 1.0 };
};

// The anchor of a window whose whole rectangle is `window`, on `monitor`.
CornerAnchor corner_anchor(RECT const& window, MonitorArea const& monitor);

// The window's top-left corner for `anchor` on `monitor` (the distances scaled with it), kept
// on the monitor: a window larger than the monitor goes to its left or top edge.
PhysicalPoint anchored_place(CornerAnchor const& anchor, RECT const& window, MonitorArea const& monitor);

// The top-left corner nearest to the window's own that puts the whole of it inside `area`: the
// window's place unchanged when it is inside already; a window larger than the area goes to
// its left or top edge, so its top-left part (where the user takes hold of it) shows.
PhysicalPoint place_within(RECT const& window, RECT const& area);

}
