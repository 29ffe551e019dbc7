#pragma once

// Starting the guard's two doors: the request port for the tray app and the extension's HTTP
// port, each on an accept thread of its own with its own bound on open connections.

#include "core/result.h"
#include "guard/request_server.h"

namespace dorv {

// Raises the descriptor limit, binds 127.0.0.1:47913 and starts its accept thread, then tries
// 127.0.0.1:47914 for the extension endpoint (a failure there is dropped without a word).
// Fails, with the system's error, only when 47913 cannot be bound; then nothing is started.
Status start_listeners(RequestHandler handler);

}
