#pragma once

// The tray icon `dorv` and its menu on Windows: the notification-area icon of tray_icon.h,
// reporting to the handlers that every system shares (tray_handlers.h).
//
// Main thread only. Other threads reach the icon through the shell (`AppHandle::on_main`, then
// `Shell::tray_icon(k_tray_id)`).

#include "app/desktop/tray_handlers.h"
#include "app/shell/tray_app.h"
#include "app/shell/win32/tray_icon.h"

namespace dorv::app::win32 {

// A pointer event as the handlers take it.
TrayIconEvent tray_icon_event(TrayPointerEvent const& event);

// The menu as the notification-area icon shows it: "Open Dorv", then "Quit (Dorv Guard keeps
// running)".
std::vector<TrayMenuItem> tray_menu();

}
