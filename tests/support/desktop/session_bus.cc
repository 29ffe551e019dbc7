/*
 * Holds a private GDBus connection to the session bus for blocking method calls, property reads,
 * name checks and signal counts. It also offers ways to wait while the calling thread's default
 * GLib main context keeps dispatching. When no connection could be made, every call fails with "no
 * session bus", the answers read false or none, and counters stay at 0. while_pumping runs a
 * blocking call on a worker thread so that code served on this thread's loop can answer it.
 */
#include "tests/support/desktop/session_bus.h"

#include <gio/gio.h>

#include <atomic>
#include <thread>

namespace dorv::test {

SessionBus::SessionBus()
{
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr)
        return;
    // The flags make GDBus authenticate as a client and register with the bus, so the connection
    // gets a unique name and can reach services by name. On failure m_bus stays null.
    m_bus = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
}

SessionBus::~SessionBus()
{
    if (m_bus != nullptr) {
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
}

GVariant* SessionBus::call(std::string const& service, std::string const& path, std::string const& interface,
    std::string const& method, GVariant* parameters, std::string* error)
{
    if (m_bus == nullptr) {
        // A GVariant from g_variant_new is floating. Sinking and then unreffing it frees it on
        // this early return, which would otherwise leak it. On the other path,
        // g_dbus_connection_call_sync consumes it.
        if (parameters != nullptr)
            g_variant_unref(g_variant_ref_sink(parameters));
        if (error)
            *error = "no session bus";
        return nullptr;
    }
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, service.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    if (failure != nullptr) {
        // The message is copied into the string before the GError is freed.
        if (error)
            *error = failure->message;
        g_error_free(failure);
    }
    return reply;
}

GVariant* SessionBus::property(std::string const& service, std::string const& path, std::string const& interface,
    std::string const& name)
{
    GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (reply == nullptr)
        return nullptr;
    GVariant* value = nullptr;
    // Properties.Get replies with a boxed (v). Reading it gives a new reference to the inner
    // value, so the value outlives the reply's unref.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool SessionBus::name_has_owner(std::string const& name)
{
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()));
    if (reply == nullptr)
        return false;
    gboolean owned = FALSE;
    // A failed call or a missing connection reads as unowned.
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

std::shared_ptr<std::atomic<int>> SessionBus::count_signals(std::string const& sender, std::string const& interface,
    std::string const& member)
{
    auto counter = std::make_shared<std::atomic<int>>(0);
    if (m_bus == nullptr)
        return counter;
    // The subscription lives as long as the connection; it holds its own share of the counter.
    g_dbus_connection_signal_subscribe(m_bus, sender.c_str(), interface.c_str(), member.c_str(), nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*, gpointer data) {
            // GDBus runs this callback on the main context that was thread-default when subscribe
            // was called. The count therefore moves only while that context iterates, for example
            // in pump_main.
            ++*static_cast<std::shared_ptr<std::atomic<int>>*>(data)->get();
        },
        new std::shared_ptr<std::atomic<int>>(counter), [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(data); });
    return counter;
}

void pump_main(std::chrono::milliseconds limit)
{
    // g_main_context_iteration blocks until some source is ready. This one-shot timeout makes sure
    // the turn ends after at most limit, even when nothing else happens.
    guint const timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // The timer may not have fired; it must not outlive this turn.
    GSource* source = g_main_context_find_source_by_id(nullptr, timer);
    if (source != nullptr)
        g_source_destroy(source);
}

void while_pumping(std::function<void()> const& work)
{
    std::atomic<bool> done { false };
    // The worker captures done and work by reference. The join below keeps both alive until it
    // finishes.
    std::thread worker([&] {
        work();
        done = true;
        // The wakeup ends the blocking iteration at once, so the loop sees done without waiting
        // out the 20 ms timer.
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        pump_main();
    worker.join();
}

bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit, bool pump)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // done is tested before the deadline, so a condition that already holds answers true even with
    // a limit of 0. Each wait then lasts at most about 20 ms, by a pump turn or by a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (pump)
            pump_main();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}
