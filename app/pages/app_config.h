#pragma once

// The tray app's fixed description of itself: identity, the main window, the policy every page
// runs under, and what the pages may ask of the shell besides the app's own commands. Nothing
// here is read from outside the program.

#include "app/desktop/app_origin.h"
#include "app/desktop/window_spec.h"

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

// Every page goes out with this policy; script-src is added per page (page_serving.h). The
// bridge reaches the shell through a script message handler, not a connection, so the pages
// may open no connection at all.
inline constexpr std::string_view k_content_security_policy
    = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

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

// Parses an operation name as the bridge sends it; false for anything else.
bool parse_window_op(std::string_view name, WindowOp& out);

bool is_bridge_window(std::string_view label);

// The URL opener accepts only addresses that begin with one of these.
inline constexpr std::array<std::string_view, 4> k_opener_scope = { "mailto:", "tel:", "http://", "https://" };

bool url_in_opener_scope(std::string_view url);

}
