#pragma once

// The tray icon in the X11 notification area (a GtkStatusIcon with its pop-up menu), for the
// desktops whose tray host is not on the session bus. It is made the first time it is shown,
// then shown and hidden as the tray host on the bus comes and goes. Pointer events and menu
// choices go to the tray handlers; the menu opens on the release of the right button only.
//
// Main thread only. Once made, it must live until the process ends.

#include "app/shell/gtk/tray.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace dorv::app {

class TrayStatusIcon {
public:
    // `look` is read whenever the icon is made or told of a change; it must outlive the icon.
    TrayStatusIcon(AppHandle const& app, TrayLook const& look);
    TrayStatusIcon(TrayStatusIcon const&) = delete;
    TrayStatusIcon& operator=(TrayStatusIcon const&) = delete;

    void show(bool visible);

    // The look changed: an icon that is made shows it at once.
    void tooltip_changed();
    void picture_changed();

    // The icon and its menu, none before it is first shown: what a test needs to play the
    // notification area's part.
    GtkStatusIcon* icon() const { return m_icon; }
    GtkWidget* menu() const { return m_menu; }

    // GTK's callbacks, which find the icon through their user data.
    struct Calls;

private:
    AppHandle m_app;
    TrayLook const& m_look;
    GtkStatusIcon* m_icon { nullptr };
    GtkWidget* m_menu { nullptr };
};

}
