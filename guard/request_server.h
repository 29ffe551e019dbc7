#pragma once

#include "core/model/request.h"
#include "guard/connection_slots.h"
#include "guard/reply.h"
#include "platform/socket.h"

#include <cstdint>
#include <functional>
#include <string_view>

// The guard's request server on 127.0.0.1:47913: one JSON request per line in, one reply line
// out, in order, any number per connection, one detached thread per connection.

namespace dorv {

inline constexpr std::uint16_t k_request_port = 47913;

// Answers one parsed request. The guard passes a function that calls the dispatcher with its
// shared Guard; every connection thread holds its own copy (and so its own Guard reference).
// Called from many connection threads at once.
using RequestHandler = std::function<Reply(Request const&)>;

// The request accept loop, keeping at most `max_connections` open. Never returns; ignores the
// guard's stopping flag.
[[noreturn]] void serve_requests(platform::Listener listener, RequestHandler handler,
    std::size_t max_connections = k_max_request_connections);

// Serves one connection until the peer closes it, a read or write fails, a line is not UTF-8,
// a line reads like HTTP, or the connection is shut down to make room for another. `slot`
// (none in tests that serve one connection by hand) is released before the connection closes.
void handle_request_connection(platform::Socket connection, RequestHandler const& handler,
    ConnectionSlot* slot = nullptr);

// True for a line that reads like an HTTP request line ("POST / HTTP/1.1") or header
// ("Host: …"). Such a line means a browser or other HTTP client reached the JSON port.
bool looks_like_http(std::string_view trimmed_line);

}
