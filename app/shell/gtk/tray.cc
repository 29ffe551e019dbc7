#include "app/shell/gtk/tray.h"

#include "app/shell/gtk/tray_item.h"
#include "app/shell/gtk/tray_status_icon.h"

#include <gtk/gtk.h>

#include <memory>

namespace dorv::app {

namespace {

constexpr char const* k_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* k_watcher_path = "/StatusNotifierWatcher";

bool fills_its_size(RgbaImage const& picture)
{
    return picture.width > 0 && picture.height > 0
        && picture.pixels.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
}

// The icon as the shell keeps it: one look, shown on the bus while a tray host there has taken
// the item, and in the notification area otherwise. Main thread only.
struct Tray final : TrayIcon {
    explicit Tray(AppHandle const& app)
        : item(app, look)
        , fallback(app, look)
    {
    }
    void set_tooltip(std::string const& text) override;
    void set_picture(RgbaImage const& picture) override;

    TrayLook look;
    StatusNotifierItem item;
    TrayStatusIcon fallback;
};

// The one tray of the process; it lives until the process ends.
Tray* g_tray = nullptr;

void on_registered(GObject* source, GAsyncResult* result, gpointer data)
{
    auto& tray = *static_cast<Tray*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) {
        tray.fallback.show(true);
        return;
    }
    g_variant_unref(reply);
    tray.fallback.show(false);
}

// A watcher (re)appears: register with it. A tray host that restarts brings a new watcher, so
// this runs again each time.
void on_watcher_appeared(GDBusConnection* bus, char const*, char const* owner, gpointer data)
{
    auto& tray = *static_cast<Tray*>(data);
    g_dbus_connection_call(bus, owner, k_watcher_path, k_watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", tray.item.service().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, &tray);
}

void on_watcher_vanished(GDBusConnection*, char const*, gpointer data)
{
    static_cast<Tray*>(data)->fallback.show(true);
}

void Tray::set_tooltip(std::string const& text)
{
    // The poller hands over the text every second; the tray host and the notification area
    // hear of it only when it changes.
    if (text == look.tooltip)
        return;
    look.tooltip = text;
    item.tooltip_changed();
    fallback.tooltip_changed();
}

void Tray::set_picture(RgbaImage const& picture)
{
    if (!fills_its_size(picture))
        return;
    look.picture = picture;
    item.picture_changed();
    fallback.picture_changed();
}

}

void flush_tray()
{
    if (g_tray != nullptr)
        g_tray->item.flush();
}

Status build_tray(AppHandle const& app)
{
    if (g_tray != nullptr)
        return Status::failure("the tray icon is already made");
    // Kept for the life of the process; the session bus and the X server drop the icon when
    // the process ends.
    auto tray = std::make_shared<Tray>(app);
    g_tray = tray.get();
    auto const& icon = app.shell().context().default_window_icon;
    if (icon && fills_its_size(*icon))
        tray->look.picture = icon;
    if (tray->item.export_on_bus()) {
        g_bus_watch_name_on_connection(tray->item.bus(), k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
            on_watcher_vanished, g_tray, nullptr);
    } else {
        // No session bus, or nothing on it: the notification area is the only place left. A
        // desktop without either shows no icon, and the app runs on without one.
        tray->fallback.show(true);
    }
    app.shell().add_tray_icon(std::string(k_tray_id), std::move(tray));
    return {};
}

}
