#pragma once

// The tray icon as a tray host on the session bus sees it: a StatusNotifierItem at
// /StatusNotifierItem with its menu, a com.canonical.dbusmenu object at /MenuBar. The host reads
// the icon's look from the item's properties and is told of changes by its signals; a left
// click comes as Activate, the menu's choices as menu events. Both go to the tray handlers.
//
// Main thread only: the bus calls are answered from the main loop. Once put on the bus, the
// item must live until the process ends.

#include "app/shell/gtk/tray.h"

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace dorv::app {

class StatusNotifierItem {
public:
    // `look` is read whenever a host asks; it must outlive the item.
    StatusNotifierItem(AppHandle const& app, TrayLook const& look);
    StatusNotifierItem(StatusNotifierItem const&) = delete;
    StatusNotifierItem& operator=(StatusNotifierItem const&) = delete;

    // Puts the item and its menu on the session bus, under the conventional name when it is
    // free. False when there is no bus or the objects could not be put on it.
    bool export_on_bus();

    // The bus the item is on (none before `export_on_bus` succeeded), and the name that a
    // watcher is given to find it.
    GDBusConnection* bus() const { return m_bus; }
    std::string const& service() const { return m_service; }

    // Tell the hosts that the look changed; they read it again.
    void tooltip_changed();
    void picture_changed();

    // Sends what is still queued for the bus.
    void flush();

    // The bus's callbacks, which find the item through their user data.
    struct Calls;

private:
    void emit(char const* signal);

    AppHandle m_app;
    TrayLook const& m_look;
    GDBusConnection* m_bus { nullptr };
    std::string m_service;
};

}
