#include "app/system/activity_probe.h"

#include "app/system/probe_points.h"
#include "app/system/win32/tick_count.h"

#include <windows.h>

#include <dwmapi.h>

#include <algorithm>
#include <limits>

namespace dorv::app {

// Windows has one desktop per session and nothing to connect to.
struct ActivityProbe::Impl { };

ActivityProbe::ActivityProbe()
    : m_impl(std::make_unique<Impl>())
{
}

ActivityProbe::ActivityProbe(char const*)
    : ActivityProbe()
{
}

ActivityProbe::~ActivityProbe() = default;

bool ActivityProbe::connected() const
{
    return true;
}

namespace {

// Window rectangles and hit tests in physical pixels, whatever DPI awareness the process was
// started with: a process that Windows scales would otherwise see logical coordinates of the
// monitor it was started on. Thread-wide, for the length of one look.
class PhysicalPixels {
public:
    PhysicalPixels()
        : m_previous(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    {
    }
    ~PhysicalPixels()
    {
        if (m_previous != nullptr)
            SetThreadDpiAwarenessContext(m_previous);
    }
    PhysicalPixels(PhysicalPixels const&) = delete;
    PhysicalPixels& operator=(PhysicalPixels const&) = delete;

private:
    DPI_AWARENESS_CONTEXT m_previous;
};

std::uint32_t window_pid(HWND window)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

std::int32_t span(LONG from, LONG to)
{
    std::int64_t const size = static_cast<std::int64_t>(to) - from;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
}

bool cloaked(HWND window)
{
    DWORD value = 0;
    return DwmGetWindowAttribute(window, DWMWA_CLOAKED, &value, sizeof value) == S_OK && value != 0;
}

// One top-level window: its process joins the list when the window is shown, not minimised,
// not cloaked, at least 40 x 40, and really on top at one of its probe points. The cheap
// tests come first; the enumeration always goes on to the next window.
BOOL CALLBACK collect_visible_pid(HWND window, LPARAM parameter)
{
    auto& pids = *reinterpret_cast<std::vector<std::uint32_t>*>(parameter);
    if (!IsWindowVisible(window) || IsIconic(window) || cloaked(window))
        return TRUE;
    RECT rect {};
    if (!GetWindowRect(window, &rect))
        return TRUE;
    ScreenRect const place { rect.left, rect.top, span(rect.left, rect.right), span(rect.top, rect.bottom) };
    if (place.width < k_min_seen_size || place.height < k_min_seen_size)
        return TRUE;
    std::uint32_t const pid = window_pid(window);
    if (pid == 0 || std::find(pids.begin(), pids.end(), pid) != pids.end())
        return TRUE;
    for (PhysicalPoint const point : probe_points(place)) {
        HWND const hit = WindowFromPoint(POINT { point.x, point.y });
        // A hit on one of the window's child controls is a hit on the window.
        if (hit != nullptr && GetAncestor(hit, GA_ROOT) == window) {
            try {
                pids.push_back(pid);
            } catch (...) {
                // No exception may cross the system's callback; without memory the list ends here.
                return FALSE;
            }
            break;
        }
    }
    return TRUE;
}

}

std::optional<std::uint32_t> ActivityProbe::foreground_pid()
{
    HWND const window = GetForegroundWindow();
    if (window == nullptr)
        return std::nullopt;
    std::uint32_t const pid = window_pid(window);
    if (pid == 0)
        return std::nullopt;
    return pid;
}

std::vector<std::uint32_t> ActivityProbe::visible_pids()
{
    PhysicalPixels const physical;
    std::vector<std::uint32_t> pids;
    EnumWindows(collect_visible_pid, reinterpret_cast<LPARAM>(&pids));
    return pids;
}

std::uint32_t ActivityProbe::idle_ms()
{
    LASTINPUTINFO info { sizeof(LASTINPUTINFO), 0 };
    if (!GetLastInputInfo(&info))
        return 0;
    return ticks_between(info.dwTime, GetTickCount());
}

}
