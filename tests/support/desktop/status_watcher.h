#pragma once

// A stand-in StatusNotifierWatcher for tests: it owns org.kde.StatusNotifierWatcher on the
// session bus and records every item that registers. It runs on a thread of its own, with its
// own bus connection and main context, so a test can wait on it while the code under test runs
// in this process's main loop or in another process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace dorv::test {

struct RegisteredItem {
    std::string service; // what the item passed: a bus name or an object path
    std::string sender;  // the unique name of the connection that registered it
};

class MockStatusWatcher {
public:
    // Starts the watcher and returns once it owns its name (or failed to; see `running`).
    MockStatusWatcher();
    // Gives the name up and stops; items see the watcher vanish.
    ~MockStatusWatcher();
    MockStatusWatcher(MockStatusWatcher const&) = delete;
    MockStatusWatcher& operator=(MockStatusWatcher const&) = delete;

    bool running() const { return m_owned; }
    std::vector<RegisteredItem> items() const;

    // Waits until `count` items have registered; between checks it runs `pump` (e.g. an
    // iteration of the caller's main loop) when one is given. None on time-out.
    std::optional<RegisteredItem> wait_for_item(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(60),
        std::function<void()> const& pump = {});

    // Called on the watcher's thread.
    void record(RegisteredItem item);
    void set_owned(bool owned);

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RegisteredItem> m_items;
    bool m_started { false };
    bool m_owned { false };
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    GDBusConnection* m_bus { nullptr };
    std::thread m_thread;
};

}
