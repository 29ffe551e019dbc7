#include "app/desktop/notifications.h"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace dorv::app {

namespace {

constexpr char const* k_service = "org.freedesktop.Notifications";
constexpr char const* k_path = "/org/freedesktop/Notifications";
// A service that cannot answer within this time is given up on for this notification.
constexpr int k_call_timeout_ms = 5000;
// Notifications waiting beyond this many are dropped: they would only come late.
constexpr std::size_t k_most_waiting = 8;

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

// Shows one notification; blocks until the service answers or the time-out passes.
void show(std::string const& text)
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

// The notifications still to show, and the thread that shows them. It starts with the first
// notification and runs until the process ends.
class Notifier {
public:
    void post(std::string text)
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.size() >= k_most_waiting)
            return;
        m_waiting.push_back(std::move(text));
        if (!m_started) {
            try {
                std::thread([this] { run(); }).detach();
                m_started = true;
            } catch (std::system_error const&) {
                m_waiting.clear(); // no thread, no notification: the caller never waits
                return;
            }
        }
        m_posted.notify_one();
    }

private:
    [[noreturn]] void run()
    {
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(m_mutex);
                m_posted.wait(lock, [this] { return !m_waiting.empty(); });
                text = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            show(text);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::string> m_waiting;
    bool m_started { false };
};

}

std::string notification_body(std::string_view text, BodyMarkup markup)
{
    if (markup == BodyMarkup::Plain)
        return std::string(text);
    std::string body;
    body.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': body += "&amp;"; break;
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        default: body += c; break;
        }
    }
    return body;
}

void send_notification(std::string const& text)
{
    // Never destroyed: its thread runs until the process ends.
    static Notifier* notifier = new Notifier();
    notifier->post(text);
}

}
