// The system's part of notifications on Linux: the session bus's org.freedesktop.Notifications.

#include "app/desktop/notifications.h"

#include <gio/gio.h>

namespace dorv::app {

namespace {

constexpr char const* k_service = "org.freedesktop.Notifications";
constexpr char const* k_path = "/org/freedesktop/Notifications";
// A service that cannot answer within this time is given up on for this notification.
constexpr int k_call_timeout_ms = 5000;

BodyMarkup markup_of(GDBusConnection* bus)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, k_service, k_path, k_service, "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr)
        return BodyMarkup::Plain;
    BodyMarkup markup = BodyMarkup::Plain;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    char const* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability)) {
        if (std::string_view(capability) == "body-markup")
            markup = BodyMarkup::Read;
    }
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    return markup;
}

}

void show_notification_now(std::string const& text)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return;
    }
    // D-Bus carries only valid UTF-8; the guard's names are, but a broken one must not stop us.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string const body = notification_body(valid, markup_of(bus));
    g_free(valid);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // app name, id to replace (none), icon (none), summary, body, actions, hints, time-out
    // (the server's default)
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Dorv", 0u, "", "Dorv", body.c_str(), &actions, &hints, -1);
    GVariant* reply = g_dbus_connection_call_sync(bus, k_service, k_path, k_service, "Notify", parameters,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &error);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
}

}
