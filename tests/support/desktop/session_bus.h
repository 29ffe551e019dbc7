#pragma once

// Small synchronous D-Bus calls for tests, on a private connection to the session bus, and a
// way to wait while this process's own main loop keeps running (for code under test that is
// exported on it).

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <optional>
#include <string>

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace dorv::test {

// A connection of the test's own; never the process's shared one, so a blocking call from the
// test cannot stall code that answers on the shared one.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(SessionBus const&) = delete;
    SessionBus& operator=(SessionBus const&) = delete;

    bool connected() const { return m_bus != nullptr; }

    // Calls a method; answers the reply (owned by the caller, unref it) or none, with the
    // error's text in `error` when given.
    GVariant* call(std::string const& service, std::string const& path, std::string const& interface,
        std::string const& method, GVariant* parameters, std::string* error = nullptr);

    // org.freedesktop.DBus.Properties.Get; the unboxed value (caller unrefs) or none.
    GVariant* property(std::string const& service, std::string const& path, std::string const& interface,
        std::string const& name);

    bool name_has_owner(std::string const& name);

    // Counts the signals `member` of `interface` that `sender` emits; the count is kept up to
    // date while the calling thread's default main context runs.
    std::shared_ptr<std::atomic<int>> count_signals(std::string const& sender, std::string const& interface,
        std::string const& member);

private:
    GDBusConnection* m_bus { nullptr };
};

// Runs one turn of this thread's default main context, waiting at most `limit` for something
// to do.
void pump_main(std::chrono::milliseconds limit = std::chrono::milliseconds(20));

// Runs `work` on another thread while this thread pumps its main context, and returns when
// `work` is done: for calls whose answer comes from code on this thread's loop.
void while_pumping(std::function<void()> const& work);

// Pumps (when asked) and polls `done` until it holds or `limit` passes; answers `done()`.
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(60),
    bool pump = false);

}
