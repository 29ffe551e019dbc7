#pragma once

// The monitors as the window shell places windows on them: each one's whole rectangle in
// physical pixels and its scale factor (its DPI over 96). The process is made aware of each
// monitor's DPI first, so that the rectangles Windows reports are real pixels rather than
// pixels of a 96-DPI screen stretched by the system.

#include "app/desktop/monitor_area.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace dorv::app::win32 {

// Asks Windows for physical pixels on every monitor (per-monitor DPI awareness), once per
// process; a system without the call keeps its default. Call it before the first window.
void use_physical_pixels();

// The monitor's whole rectangle (not its work area) and its scale factor; none when Windows
// no longer knows the monitor.
std::optional<MonitorArea> monitor_area(HMONITOR monitor);

// The monitor's work area (its rectangle less the taskbar and docked bars), in physical pixels.
std::optional<RECT> monitor_work_area(HMONITOR monitor);

// The monitor's DPI over 96; 1.0 when the system can't say.
double monitor_scale(HMONITOR monitor);

// Every monitor, the primary one first.
std::vector<MonitorArea> all_monitors();

// The monitor that holds the larger part of the window (the nearest one for a window off
// every screen); none for a window that is gone.
std::optional<MonitorArea> window_monitor(HWND window);

// The monitor where a new window opens: the one under the pointer, so the window comes up
// where the user is working.
HMONITOR monitor_for_new_window();

}
