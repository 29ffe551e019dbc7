#include "app/desktop/tray_handlers.h"

#include "app/desktop/seal_window.h"
#include "app/pages/app_config.h"

namespace dorv::app {

void handle_tray_menu_event(AppHandle const& app, std::string_view id)
{
    if (id == k_menu_open)
        show_main_window(app);
    else if (id == k_menu_quit)
        app.shell().quit(); // and start-up ends the process with status 0
}

void handle_tray_icon_event(AppHandle const& app, TrayIconEvent const& event)
{
    if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left
        && event.state == TrayIconEvent::State::Up)
        show_main_window(app);
}

void show_main_window(AppHandle const& app)
{
    Shell& shell = app.shell();
    if (!shell.has_window(k_main_window.label))
        return;
    shell.show_window(k_main_window.label);
    // The main page, loaded when the window first shows, keeps a web process running from then
    // on, and the seal window kept ready shares it. Until then the app runs none.
    prepare_seal_window(shell);
}

bool on_main_window_event(AppHandle const& app, std::string_view label)
{
    if (label != k_main_window.label)
        return false;
    app.shell().hide_window(label);
    return true;
}

}
