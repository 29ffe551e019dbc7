#pragma once

// The activity probe on X11: what the poller tells the guard each second about the user's
// desktop. Three read-only looks that never fail: each has a fallback answer when the display
// says no (no display at all: no foreground program, no visible programs, idle 0).
//
// A probe holds its own connection to the display, so it never touches the connection that
// GTK uses on the main thread. Not thread-safe: one probe per thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorv::app {

class ActivityProbe {
public:
    // The display named by DISPLAY.
    ActivityProbe();
    // A display by name (nullptr: DISPLAY).
    explicit ActivityProbe(char const* display_name);
    ~ActivityProbe();
    ActivityProbe(ActivityProbe const&) = delete;
    ActivityProbe& operator=(ActivityProbe const&) = delete;

    bool connected() const;

    // The process of the window that has the focus: the window manager's active window, or
    // the input focus on a desktop without one. None when there is no such window or its
    // process cannot be told.
    std::optional<std::uint32_t> foreground_pid();

    // The processes whose windows can really be seen, topmost first, each once: a window
    // counts when it is shown, not minimised, at least 40 × 40 pixels, and the screen shows it
    // (not another window above it) at one of its 25 probe points.
    std::vector<std::uint32_t> visible_pids();

    // Milliseconds since the user's last keyboard or mouse input; 0 when unknown.
    std::uint32_t idle_ms();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
