/*
 * Stands in for the desktop's status notifier watcher on the session bus. It serves the watcher
 * interface on a private connection, from a thread with its own GLib main context, and records
 * each item registration together with its sender for the test to wait on. The constructor starts
 * the thread and blocks until the thread has taken the well-known name or given up. The destructor
 * asks that loop to quit and joins the thread. The items and the owned and started flags are
 * shared between the two threads under one mutex, and a condition variable is notified on each
 * change.
 */
#include "tests/support/desktop/status_watcher.h"

#include <gio/gio.h>

namespace dorv::test {

namespace {

// Parsed in run, which registers only its first and only interface. Every property here is
// read-only.
constexpr char const* k_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)xml";

void on_method(GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* watcher = static_cast<MockStatusWatcher*>(data);
    // Only item registration is recorded. Every method call, host registration included, gets an
    // empty reply.
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        char const* service = nullptr;
        // "&s" borrows the string from parameters for this call only. record stores it as a copy,
        // and a null sender is stored as empty.
        g_variant_get(parameters, "(&s)", &service);
        watcher->record({ service, sender ? sender : "" });
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError**, gpointer data)
{
    auto* watcher = static_cast<MockStatusWatcher*>(data);
    std::string_view const property(name);
    if (property == "RegisteredStatusNotifierItems") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        // Each entry joins the caller's unique name and the service it passed, with nothing in
        // between.
        for (auto const& item : watcher->items())
            g_variant_builder_add(&builder, "s", (item.sender + item.service).c_str());
        return g_variant_builder_end(&builder);
    }
    if (property == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

void on_acquired(GDBusConnection*, char const*, gpointer data) { static_cast<MockStatusWatcher*>(data)->set_owned(true); }
void on_lost(GDBusConnection*, char const*, gpointer data) { static_cast<MockStatusWatcher*>(data)->set_owned(false); }

}

MockStatusWatcher::MockStatusWatcher()
{
    // Its own context and loop mean the watcher's handlers are dispatched only on its thread,
    // whether or not the test pumps its default context.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    // The wait is bounded at 60 seconds, so the constructor returns even if run never marks itself
    // started.
    m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_started; });
}

MockStatusWatcher::~MockStatusWatcher()
{
    // The quit is queued into the watcher's own context, so it runs on the watcher thread inside
    // the loop it stops.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, m_loop);
    m_thread.join();
    // The loop and context are released only after the join, because the thread uses them until
    // run returns.
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void MockStatusWatcher::run()
{
    // This context must be thread-default before the name is owned and the object is registered,
    // so that their callbacks are dispatched here.
    g_main_context_push_thread_default(m_context);
    // A connection of its own: the code under test may share this process's default one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    m_bus = address == nullptr ? nullptr
                               : g_dbus_connection_new_for_address_sync(address,
                                   static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                       | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                   nullptr, nullptr, nullptr);
    g_free(address);
    guint owner = 0;
    if (m_bus != nullptr) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_xml, nullptr);
        // The vtable is static because GDBus keeps a pointer to it for as long as the registration
        // lasts.
        static GDBusInterfaceVTable const vtable { on_method, on_property, nullptr, { nullptr } };
        g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Registration takes its own reference to the interface info, so the parsed node can be
        // released here.
        g_dbus_node_info_unref(info);
        owner = g_bus_own_name_on_connection(m_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
            on_lost, this, nullptr);
        // Started means: the name is ours (or could not be had).
        while (!m_owned) {
            // Each turn can dispatch on_acquired or on_lost. on_lost sets m_started, which ends
            // the wait when the name cannot be had.
            g_main_context_iteration(m_context, TRUE);
            std::lock_guard lock(m_mutex);
            if (m_owned || m_started)
                break;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // Without a connection, the thread reaches this point with no name. The constructor still
        // wakes and returns, and no registration will ever arrive.
        m_started = true;
    }
    m_changed.notify_all();
    // Runs until the destructor's quit. The name is then released and pending messages flushed
    // before the connection closes.
    g_main_loop_run(m_loop);
    if (owner != 0)
        g_bus_unown_name(owner);
    if (m_bus != nullptr) {
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    // Matches the push at the top of run.
    g_main_context_pop_thread_default(m_context);
}

void MockStatusWatcher::record(RegisteredItem item)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    // Waiters are notified after the lock is released. They then check the item count again under
    // the lock.
    m_changed.notify_all();
}

void MockStatusWatcher::set_owned(bool owned)
{
    {
        std::lock_guard lock(m_mutex);
        m_owned = owned;
        if (!owned)
            m_started = true; // lost or never had it: stop waiting
    }
    m_changed.notify_all();
}

std::vector<RegisteredItem> MockStatusWatcher::items() const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned, so the caller can read it without holding the lock while the bus thread
    // keeps recording.
    return m_items;
}

std::optional<RegisteredItem> MockStatusWatcher::wait_for_item(std::size_t count, std::chrono::milliseconds limit,
    std::function<void()> const& pump)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    // count is 1-based: with a count of n, this waits until at least n registrations exist and
    // returns the n-th, even if more arrived since.
    while (m_items.size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // When a pump is given, the lock is dropped while it runs, so the bus thread can record
        // meanwhile. The loop then checks again as soon as pump returns, without sleeping on
        // m_changed.
        if (pump) {
            lock.unlock();
            pump();
            lock.lock();
        } else {
            m_changed.wait_until(lock, deadline);
        }
    }
    return m_items[count - 1];
}

}
