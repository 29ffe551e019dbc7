#pragma once

// What the tray icon, its menu and the main window's close request do, the same on every
// system: each system's tray reports the user's choices and pointer events here, in the terms
// below, and the shell hands the close requests of its windows to `on_main_window_event`.
//
// Everything here runs on the main thread, where the tray and the shell deliver their events.

#include "app/desktop/shell.h"

#include <array>
#include <string_view>

namespace dorv::app {

inline constexpr std::string_view k_tray_id = "dorv";
inline constexpr std::string_view k_tray_tooltip_at_start = "Dorv";

inline constexpr std::string_view k_menu_open = "open";
inline constexpr std::string_view k_menu_quit = "quit";
inline constexpr std::string_view k_menu_open_text = "Open Dorv";
inline constexpr std::string_view k_menu_quit_text = "Quit (Dorv Guard keeps running)";

// One item of the tray menu: the id that the menu handler is given, and what the menu shows.
struct TrayMenuEntry {
    std::string_view id;
    std::string_view text;
};

// The tray menu in its order: no separator, every item enabled, never changed after start-up.
inline constexpr std::array<TrayMenuEntry, 2> k_tray_menu = { {
    { k_menu_open, k_menu_open_text },
    { k_menu_quit, k_menu_quit_text },
} };

// One pointer event on the tray icon. Pressing and releasing a button gives a click with state
// down and one with state up; a double click gives an extra double-click event.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Down, Up };
    Kind kind { Kind::Click };
    Button button { Button::Left };
    State state { State::Up };
};

// `open` shows the main window, `quit` ends the app with status 0; any other id is ignored.
// Ids are compared as whole texts.
void handle_tray_menu_event(AppHandle const& app, std::string_view id);

// Only the release of a left click shows the main window.
void handle_tray_icon_event(AppHandle const& app, TrayIconEvent const& event);

// Restores, shows and focuses the window `main` through the shell; nothing when there is none.
void show_main_window(AppHandle const& app);

// The close rule, for Shell::set_close_handler: a close request for `main` hides it and is
// cancelled (true); every other window closes as usual (false).
bool on_main_window_event(AppHandle const& app, std::string_view label);

}
