#include "app/desktop/notifications.h"

#include <gio/gio.h>

namespace dorv::app {

namespace {

// A notification that cannot be shown within this time is dropped; the poller goes on.
constexpr int k_call_timeout_ms = 5000;

}

void send_notification(std::string const& text)
{
    // D-Bus carries only valid UTF-8; the guard's names are, but a broken one must not stop us.
    gchar* body = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        g_free(body);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // app name, id to replace (none), icon (none), summary, body, actions, hints, time-out
    // (the server's default)
    GVariant* parameters
        = g_variant_new("(susssasa{sv}i)", "Dorv", 0u, "", "Dorv", body, &actions, &hints, -1);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        k_call_timeout_ms, nullptr, &error);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    g_free(body);
}

}
