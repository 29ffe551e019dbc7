#pragma once

// The tray app's fixed description of itself: identity, the main window, the policy every page
// runs under, and what the pages may ask of the shell besides the app's own commands. Nothing
// here is read from outside the program.

#include <array>
#include <cstdint>
#include <string_view>

namespace dorv::app {

inline constexpr std::string_view k_product_name = "Dorv";
inline constexpr std::string_view k_version = "0.3.3";
inline constexpr std::string_view k_lower_name = "dorv";
inline constexpr std::string_view k_description
    = "Dorv for Windows: the tray app and window. Dorv Guard does the blocking; this shows the bank and the seal screen.";
// Keys the app's per-user state (data folder, the one-instance lock).
inline constexpr std::string_view k_app_identifier = "app.dorv.tray";

// The app's pages live on their own scheme; everything else is another origin.
inline constexpr std::string_view k_app_scheme = "dorv";
inline constexpr std::string_view k_app_host = "app";
inline constexpr std::string_view k_app_origin = "dorv://app";

// Every page goes out with this policy; script-src is added per page (page_serving.h). The
// bridge reaches the shell through a script message handler, not a connection, so the pages
// may open no connection at all.
inline constexpr std::string_view k_content_security_policy
    = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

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

inline constexpr WindowSpec k_main_window {
    .label = "main",
    .page = "index.html",
    .title = "Dorv",
    .width = 860,
    .height = 580,
    .resizable = false,
    .maximizable = false,
    .minimizable = true,
    .closable = true,
    .visible_at_start = false,
    .decorations = false,
    .centred = true,
    .taskbar_button = true,
    .always_on_top = false,
    .background = { 5, 4, 4, 255 },
    .load_when_shown = true,
};

// The windows whose pages may use the bridge at all.
inline constexpr std::array<std::string_view, 3> k_bridge_windows = { "main", "seal", "timer" };

// The window operations a page may ask for its own window. Everything else the shell could
// do to a window (show, hide, move, resize, focus, change settings) is not offered.
enum class WindowOp { Minimize, Close, StartDragging, ToggleMaximize };

// Parses an operation name as the bridge sends it; false for anything else.
bool parse_window_op(std::string_view name, WindowOp& out);

bool is_bridge_window(std::string_view label);

// The URL opener accepts only addresses that begin with one of these.
inline constexpr std::array<std::string_view, 4> k_opener_scope = { "mailto:", "tel:", "http://", "https://" };

bool url_in_opener_scope(std::string_view url);

}
