#pragma once

// Where the countdown window sits on its monitor: 16 logical pixels from the left and top
// edges, 20 from the right and 64 from the bottom, around its 212 × 48 pill.

#include "app/desktop/monitor_area.h"

#include <string_view>

namespace dorv::app {

// The window's top-left corner for `corner` ("topLeft", "bottomLeft", "bottomRight"; any
// other text, letter case included, is top right).
PhysicalPoint timer_position(MonitorArea const& monitor, std::string_view corner);

}
