/*
 * Starts the guard's two loopback doors, each served on a detached thread that gets its own copy
 * of the same request handler. The descriptor limit is raised first and split into separate
 * connection bounds for the request port and the extension port. Only the request port is
 * required; the extension port is started when it can be bound.
 */
#include "guard/listeners.h"

#include "guard/extension_endpoint.h"
#include "platform/descriptors.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <memory>
#include <utility>

namespace dorv {

Status start_listeners(RequestHandler handler)
{
    // Connections and saves need descriptors; the usual soft limit (1024) is far below what the
    // system allows the process.
    ConnectionBounds const bounds = connection_bounds(platform::raise_descriptor_limit());
    // Binds the request port with a backlog of 128.
    auto requests = platform::listen_loopback(k_request_port, 128);
    if (!requests)
        return Status::failure(requests.error());
    // The listener is held by shared_ptr so the thread's lambda carries it as a copyable handle;
    // the thread moves it out once when it starts.
    auto request_listener = std::make_shared<platform::Listener>(std::move(*requests));
    if (auto started = platform::start_detached_thread(platform::k_worker_stack_bytes, [request_listener, handler, bounds] {
            serve_requests(std::move(*request_listener), handler, bounds.requests);
        }); !started)
        return started;

    // A failed bind here is dropped and start_listeners still succeeds with only the request door
    // open.
    auto extension = platform::listen_loopback(k_extension_port, 128);
    if (extension) {
        auto extension_listener = std::make_shared<platform::Listener>(std::move(*extension));
        auto origins = accepted_extension_origins();
        auto started = platform::start_detached_thread(platform::k_worker_stack_bytes,
            [extension_listener, handler, origins = std::move(origins), bounds] {
                serve_extension(std::move(*extension_listener), handler, origins, bounds.extension);
            });
        // The request thread is already running when this failure is returned.
        if (!started)
            return started;
    }
    return {};
}

}
