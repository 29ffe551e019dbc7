#pragma once

// The tray icon `dorv` and its menu on a Linux desktop.
//
// The icon is a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus; while
// no StatusNotifierWatcher is registered there, a GtkStatusIcon in the X11 notification area
// stands in, and the item registers itself whenever a watcher (re)appears. No tray host at all
// is not an error: the icon then has nowhere to show, and the app goes on (the main window
// stays reachable through a second start). What the user's clicks and choices do is in
// tray_handlers.h, the same on every system.
//
// Everything here runs on the main thread. Other threads reach the icon through the shell
// (`AppHandle::on_main`, then `Shell::tray_icon(k_tray_id)`).

#include "app/desktop/shell.h"
#include "app/desktop/tray_handlers.h"
#include "core/result.h"

#include <optional>
#include <string>

namespace dorv::app {

// Makes the menu and the icon (tooltip "Dorv", the default window icon as its picture, none
// when the app has none) and hands it to the shell under `k_tray_id`, which keeps it for the
// life of the app. Fails only when the menu or the icon cannot be made.
Status build_tray(AppHandle const& app);

// Sends what the tray still has queued for the session bus (the answer to the menu's "Quit",
// say); start-up calls it once the event loop has ended, before the process exits.
void flush_tray();

// What the icon shows, read by both of its faces (the bus item and the notification-area
// icon) whenever they are asked or told of a change. The picture, when there is one, fills
// its size.
struct TrayLook {
    std::string tooltip { k_tray_tooltip_at_start };
    std::optional<RgbaImage> picture;
};

}
