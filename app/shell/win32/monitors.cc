/*
 * Reports the monitors in physical pixels. The process is switched to per-monitor DPI awareness
 * once, and the DPI calls are looked up in system libraries at run time. Monitor handles become
 * MonitorArea values: the whole rectangle plus a scale factor. all_monitors collects handles
 * through an enumeration callback, moves the primary one to the front, and maps each through
 * monitor_area, dropping any that Windows no longer reports. monitor_scale prefers the monitor's
 * effective DPI, then the screen's DPI, then 1.0.
 */
#include "app/shell/win32/monitors.h"

#include <algorithm>
#include <mutex>

namespace dorv::app::win32 {

namespace {

// Declared here and looked up at run time: both calls are missing from older systems, and
// MinGW's import libraries may lack them.
enum MonitorDpiKind { k_effective_dpi = 0 };
using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetDpiAwarenessContextCall = BOOL(WINAPI*)(HANDLE);
// The per-monitor awareness that also scales the non-client area and dialogs.
HANDLE const k_per_monitor_aware_v2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));

template<typename Call>
Call system_call(wchar_t const* library, char const* name)
{
    // A library already in the process is taken as it is; only otherwise is it loaded. Nothing
    // here releases it, so the returned function stays callable. GetProcAddress gives null for a
    // missing export, so null means the system lacks the call.
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr)
        module = LoadLibraryW(library);
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

GetDpiForMonitorCall dpi_for_monitor()
{
    // A function-local static, so the lookup runs once and thread-safely. A null result is cached
    // too, so a system without the call is never asked again.
    static GetDpiForMonitorCall const call = system_call<GetDpiForMonitorCall>(L"shcore.dll", "GetDpiForMonitor");
    return call;
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    // data is the address of the vector that all_monitors passes in; returning TRUE lets the
    // enumeration go on to the next monitor.
    static_cast<std::vector<HMONITOR>*>(reinterpret_cast<void*>(data))->push_back(monitor);
    return TRUE;
}

}

void use_physical_pixels()
{
    static std::once_flag once;
    // call_once makes every later call a no-op, even when calls race on several threads.
    std::call_once(once, [] {
        if (auto const set = system_call<SetDpiAwarenessContextCall>(L"user32.dll", "SetProcessDpiAwarenessContext"))
            set(k_per_monitor_aware_v2);
    });
}

double monitor_scale(HMONITOR monitor)
{
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    // For example, an effective DPI of 144 gives a scale of 1.5. A failed call, or a DPI of 0,
    // falls through to the system-wide value.
    if (auto const call = dpi_for_monitor(); call != nullptr && call(monitor, k_effective_dpi, &dpi_x, &dpi_y) == S_OK && dpi_x > 0)
        return dpi_x / 96.0;
    // The system-wide DPI, which is every monitor's on a system without per-monitor DPI.
    HDC const screen = GetDC(nullptr);
    // Horizontal DPI of the whole screen; 120 gives 1.25. With no screen DC, or a zero answer, the
    // scale is 1.0.
    int const dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::optional<MonitorArea> monitor_area(HMONITOR monitor)
{
    MONITORINFO info {};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info))
        return std::nullopt;
    RECT const& whole = info.rcMonitor;
    // Width and height come from the edges. A monitor left of the primary has negative
    // coordinates: left -1920 and right 0 give x -1920 and width 1920.
    return MonitorArea { whole.left, whole.top, whole.right - whole.left, whole.bottom - whole.top, monitor_scale(monitor) };
}

std::optional<RECT> monitor_work_area(HMONITOR monitor)
{
    MONITORINFO info {};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info))
        return std::nullopt;
    return info.rcWork;
}

std::vector<MonitorArea> all_monitors()
{
    std::vector<HMONITOR> handles;
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&handles));
    // stable_partition keeps the enumeration order within each group. A monitor whose info can't
    // be read sorts after the primary, and monitor_area drops it below if it still fails.
    std::stable_partition(handles.begin(), handles.end(), [](HMONITOR monitor) {
        MONITORINFO info {};
        info.cbSize = sizeof info;
        return GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    });
    std::vector<MonitorArea> areas;
    for (HMONITOR monitor : handles) {
        if (auto area = monitor_area(monitor))
            areas.push_back(*area);
    }
    return areas;
}

std::optional<MonitorArea> window_monitor(HWND window)
{
    if (window == nullptr || !IsWindow(window))
        return std::nullopt;
    // Nearest means any live window maps to some monitor, even one placed off every screen.
    return monitor_area(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

HMONITOR monitor_for_new_window()
{
    POINT pointer {};
    // Without a pointer position, the origin is used. With the primary default it always resolves
    // to a monitor.
    if (!GetCursorPos(&pointer))
        return MonitorFromPoint(POINT {}, MONITOR_DEFAULTTOPRIMARY);
    return MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
}

}
