#pragma once
// The activity probe: what the poller tells the guard each second about the user's desktop.
// Three read-only looks that never fail: each has a fallback answer when the system says no
// (no desktop at all: no foreground program, no visible programs, idle 0).
//
// Not thread-safe: one probe per thread. On X11 a probe holds its own display connection, so it
// never touches the toolkit's connection on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorv::app {

class ActivityProbe {
public:
    // The user's desktop (on X11 the display named by DISPLAY).
    ActivityProbe();
    // On X11 a display by name (nullptr: DISPLAY); elsewhere the one desktop, name unused.
    explicit ActivityProbe(char const* display_name);
    ~ActivityProbe();
    ActivityProbe(ActivityProbe const&) = delete;
    ActivityProbe& operator=(ActivityProbe const&) = delete;

    bool connected() const;

    // The process of the window in front. None when there is no such window or its process
    // cannot be told.
    std::optional<std::uint32_t> foreground_pid();

    // The processes whose windows can really be seen, topmost first, each once.
    std::vector<std::uint32_t> visible_pids();

    // Milliseconds since the user's last keyboard or mouse input; 0 when unknown.
    // The three called in a row, in this order, as the poller takes them, make one look: the
    // later ones may read the desktop as the first found it.
    std::uint32_t idle_ms();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
