#include "guard/accept_loop.h"

#include "platform/thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace dorv {

namespace {

constexpr auto k_accept_pause = std::chrono::milliseconds(100);

// Accepts one connection and starts its thread. False when nothing was accepted or the
// connection was dropped for want of a thread.
bool take_connection(platform::Listener& listener, ConnectionSlots& slots, ConnectionBody const& serve)
{
    auto accepted = listener.accept();
    if (!accepted)
        return false;
    // std::function needs a copyable body; the connection and its slot ride in shared
    // pointers.
    auto connection = std::make_shared<platform::Socket>(std::move(*accepted));
    std::shared_ptr<ConnectionSlot> slot = slots.admit(*connection);
    // Each thread copies `serve`, and with it the handler's reference to the guard.
    Status const started = platform::start_detached_thread(platform::k_worker_stack_bytes, [serve, connection, slot] {
        // One connection's failure (memory, a throwing handler) must not end the whole guard.
        try {
            serve(std::move(*connection), *slot);
        } catch (std::exception const&) {
        }
    });
    if (started)
        return true;
    slot->release();
    connection->close();
    return false;
}

}

void accept_loop(platform::Listener& listener, ConnectionSlots& slots, ConnectionBody const& serve)
{
    for (;;) {
        bool taken = false;
        // Memory running out while a connection is taken drops that connection, as a refused
        // thread does; the listener goes on.
        try {
            taken = take_connection(listener, slots, serve);
        } catch (std::exception const&) {
        }
        if (!taken)
            std::this_thread::sleep_for(k_accept_pause);
    }
}

}
