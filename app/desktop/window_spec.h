#pragma once

// How the shell's windows are made and what a page may ask of its own window.

#include <cstdint>
#include <string_view>

namespace dorv::app {

struct Rgba {
    std::uint8_t red, green, blue, alpha;
};

// How one window is made and behaves: everything the shell needs to know about it. The last
// five keep their defaults (an ordinary window) unless a window says otherwise.
struct WindowSpec {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width;  // inner size in logical pixels
    int height;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool visible_at_start;
    bool decorations;
    bool centred;
    bool taskbar_button;
    bool always_on_top;
    Rgba background;
    // Borderless full screen on the monitor the window is made on; the size above is unused.
    bool full_screen { false };
    // The window and its page view let the desktop show through where the page paints nothing
    // (the background above should then be fully transparent).
    bool transparent { false };
    // The window and its page view take the keyboard focus when first shown.
    bool focus_on_show { true };
    // The page is loaded when the window is first shown rather than when it is made, so a
    // window that the user never opens costs no page in the web process.
    bool load_when_shown { false };
    // While shown, the window stays above the app's other windows and keeps the keyboard: when
    // one of them is shown or takes the focus, this one is raised and focused again.
    bool keeps_front { false };
};

// The window operations a page may ask for its own window. Everything else the shell could
// do to a window (show, hide, move, resize, focus, change settings) is not offered.
enum class WindowOp { Minimize, Close, StartDragging, ToggleMaximize };

}
