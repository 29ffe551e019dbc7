#pragma once

// The tray icon `dorv` and its menu, and the main window's show/hide rules.
//
// The icon is a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus; while
// no StatusNotifierWatcher is registered there, a GtkStatusIcon in the X11 notification area
// stands in, and the item registers itself whenever a watcher (re)appears. No tray host at all
// is not an error: the icon then has nowhere to show, and the app goes on (the main window
// stays reachable through a second start).
//
// Everything here runs on the main thread. Other threads reach the icon through the shell
// (`AppHandle::on_main`, then `Shell::tray_icon(k_tray_id)`).

#include "app/desktop/shell.h"
#include "core/result.h"

#include <string_view>

namespace dorv::app {

inline constexpr std::string_view k_tray_id = "dorv";
inline constexpr std::string_view k_tray_tooltip_at_start = "Dorv";

inline constexpr std::string_view k_menu_open = "open";
inline constexpr std::string_view k_menu_quit = "quit";
inline constexpr std::string_view k_menu_open_text = "Open Dorv";
inline constexpr std::string_view k_menu_quit_text = "Quit (Dorv Guard keeps running)";

// Makes the menu and the icon (tooltip "Dorv", the default window icon as its picture, none
// when the app has none) and hands it to the shell under `k_tray_id`, which keeps it for the
// life of the app. Fails only when the menu or the icon cannot be made.
Status build_tray(AppHandle const& app);

// Sends what the tray still has queued for the session bus (the answer to the menu's "Quit",
// say); start-up calls it once the event loop has ended, before the process exits.
void flush_tray();

// The tray's view of one pointer event on the icon.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Down, Up };
    Kind kind { Kind::Click };
    Button button { Button::Left };
    State state { State::Up };
};

// `open` shows the main window, `quit` ends the app with status 0; any other id is ignored.
void handle_tray_menu_event(AppHandle const& app, std::string_view id);

// Only the release of a left click shows the main window.
void handle_tray_icon_event(AppHandle const& app, TrayIconEvent const& event);

// Restores, shows and focuses the window `main`; nothing when there is none.
void show_main_window(AppHandle const& app);

// The close rule, for Shell::set_close_handler: a close request for `main` hides it and is
// cancelled (true); every other window closes as usual (false).
bool on_main_window_event(AppHandle const& app, std::string_view label);

}
