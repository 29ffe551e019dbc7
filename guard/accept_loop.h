#pragma once

// The loop both listeners share: each accepted connection gets a place among the listener's
// slots and a thread of its own.

#include "guard/connection_slots.h"
#include "platform/socket.h"

#include <functional>

namespace dorv {

// Serves one connection on its own thread. It releases the slot before the connection closes.
using ConnectionBody = std::function<void(platform::Socket, ConnectionSlot&)>;

// Accepts, takes a place in `slots` (which may shut an idle connection down), and hands the
// connection to `serve` on a thread of its own with the worker stack. Pauses 100 ms after a
// failed accept (so a full descriptor table does not spin a core) or when the connection
// cannot be given its thread (that connection is dropped). A body that throws ends its own
// connection, not the guard.
[[noreturn]] void accept_loop(platform::Listener& listener, ConnectionSlots& slots, ConnectionBody const& serve);

}
