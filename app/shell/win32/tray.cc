/*
 * Connects the notification-area icon to the shared tray handlers. build_tray makes a spec from
 * the start-up tooltip, the menu table and the default window icon. It then creates the icon with
 * handlers that turn pointer events and menu ids into the shared ones, wraps the icon in Tray, and
 * registers it with the shell under k_tray_id.
 */
#include "app/shell/win32/tray.h"


namespace dorv::app::win32 {

namespace {

UniqueIcon icon_of(RgbaImage const& picture) { return icon_from_rgba(picture.width, picture.height, picture.pixels); }

// The icon as the shell keeps it.
class Tray final : public app::TrayIcon {
public:
    explicit Tray(std::unique_ptr<win32::TrayIcon> icon)
        : m_icon(std::move(icon))
    {
    }
    // The poller hands the tooltip over every second; the icon sends it on only when it changed.
    void set_tooltip(std::string const& text) override { m_icon->set_tooltip(text); }
    void set_picture(RgbaImage const& picture) override
    {
        // A picture that can't be converted leaves the current one shown.
        if (UniqueIcon made = icon_of(picture))
            m_icon->set_picture(std::move(made));
    }

private:
    std::unique_ptr<win32::TrayIcon> m_icon;
};

}

TrayIconEvent tray_icon_event(TrayPointerEvent const& event)
{
    TrayIconEvent out;
    // Each pointer kind and button maps one to one onto the handlers' enum.
    switch (event.kind) {
    case TrayPointerEvent::Kind::Click: out.kind = TrayIconEvent::Kind::Click; break;
    case TrayPointerEvent::Kind::DoubleClick: out.kind = TrayIconEvent::Kind::DoubleClick; break;
    case TrayPointerEvent::Kind::Move: out.kind = TrayIconEvent::Kind::Move; break;
    }
    switch (event.button) {
    case TrayPointerEvent::Button::Left: out.button = TrayIconEvent::Button::Left; break;
    case TrayPointerEvent::Button::Right: out.button = TrayIconEvent::Button::Right; break;
    case TrayPointerEvent::Button::Middle: out.button = TrayIconEvent::Button::Middle; break;
    }
    // Any state but Down counts as Up.
    out.state = event.state == TrayPointerEvent::State::Down ? TrayIconEvent::State::Down : TrayIconEvent::State::Up;
    return out;
}

std::vector<TrayMenuItem> tray_menu()
{
    std::vector<TrayMenuItem> items;
    // Items keep the table's order; TrayIcon numbers their commands in that same order.
    for (TrayMenuEntry const& entry : k_tray_menu)
        items.push_back({ std::string(entry.id), std::string(entry.text) });
    return items;
}

}

namespace dorv::app {

Status build_tray(AppHandle const& app)
{
    win32::TrayIconSpec spec;
    spec.tooltip = std::string(k_tray_tooltip_at_start);
    spec.menu = win32::tray_menu();
    if (auto const& picture = app.shell().context().default_window_icon)
        spec.picture = win32::icon_of(*picture);
    auto icon = win32::TrayIcon::create(
        std::move(spec),
        [app](win32::TrayPointerEvent const& event) { handle_tray_icon_event(app, win32::tray_icon_event(event)); },
        [app](std::string_view id) { handle_tray_menu_event(app, id); },
        // What asks a program's hidden window to close (`taskkill`, an installer, the restart
        // manager) means to end the program, which Quit does.
        [app] { handle_tray_menu_event(app, k_menu_quit); });
    // The icon's error text becomes the start-up failure.
    if (!icon)
        return Status::failure(icon.error());
    // The shell holds the icon from here on, under the id that other threads look up.
    app.shell().add_tray_icon(std::string(k_tray_id), std::make_shared<win32::Tray>(std::move(*icon)));
    return {};
}

}
