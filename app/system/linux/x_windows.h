#pragma once

// The activity probe's reading of the windows on X11, on a display connection of the probe's
// own: their properties, processes, ancestors and places on the screen, and the processes that
// can be seen. Every window whose state it reads is watched first, so that the probe hears of
// a later change to it (app/system/linux/activity_probe.cc keeps its answers until then).

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace dorv::app {

// What the probe hears of the windows it reads: their moves, sizes, stacking, mapping,
// reparenting and end (structure), their properties, their becoming viewable when an ancestor
// is mapped (visibility), and the input focus leaving them. On the root: the same of its
// children, its properties, and the focus leaving the root, none or the pointer's window.
inline constexpr long k_window_events = StructureNotifyMask | PropertyChangeMask | VisibilityChangeMask | FocusChangeMask;
inline constexpr long k_root_events = SubstructureNotifyMask | PropertyChangeMask | FocusChangeMask;

struct WindowBox {
    Window window;
    int left, top, width, height; // outer box, border included
};

struct XWindows {
    Display* display { nullptr };
    Window root { 0 };
    Atom active_window { 0 };
    Atom client_list_stacking { 0 };
    Atom wm_pid { 0 };
    Atom wm_state { 0 };
    Atom net_wm_state { 0 };
    Atom net_wm_state_hidden { 0 };
    bool has_xres { false };

    // Hear of the window's changes from now on. Asked before its state is read, so a change
    // after the read comes as an event (the server keeps the order of one connection's requests).
    void watch(Window window) const;

    // Every event but a property the looks never read (titles, user times, icons...).
    bool changes_a_look(XEvent const& event) const;

    Status attributes_of(Window window, XWindowAttributes& attributes) const;

    // A property of 32-bit items; empty when absent or of another type. `present`, when given,
    // tells whether the window has the property at all (of any type), in the same question.
    std::vector<unsigned long> property(Window window, Atom name, Atom type, long max_items, bool* present = nullptr) const;

    // The process that owns the window: its _NET_WM_PID, else what the X server knows of the
    // client that made it, else the _NET_WM_PID of an ancestor. 0 when none of them tells.
    std::uint32_t pid_of(Window window) const;

    Window parent_of(Window window) const;

    // The child of the root that holds the window (the window itself without a window
    // manager, its frame with one); 0 when the window is gone.
    Window top_level_of(Window window) const;

    // What the screen shows: the children of the root that are mapped and drawn, topmost first.
    std::vector<WindowBox> screen_stack() const;

    // The top-level windows to test, topmost first: the window manager's stacking list, or
    // the root's children without one.
    std::vector<Window> candidates() const;

    bool minimised(Window window) const;

    // The processes whose windows the screen shows, topmost first, each once.
    std::vector<std::uint32_t> look_for_visible() const;
};

}
