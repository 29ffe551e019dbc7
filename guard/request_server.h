#pragma once

#include "core/model/request.h"
#include "core/result.h"
#include "guard/connection_slots.h"
#include "guard/reply.h"
#include "platform/socket.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The guard's request server on 127.0.0.1:47913: one JSON request per line in, one reply line
// out, in order, any number per connection, one detached thread per connection.

namespace dorv {

inline constexpr std::uint16_t k_request_port = 47913;
inline constexpr std::uint16_t k_extension_port = 47914;

// Answers one parsed request. The guard passes a function that calls the dispatcher with its
// shared Guard; every connection thread holds its own copy (and so its own Guard reference).
// Called from many connection threads at once.
using RequestHandler = std::function<Reply(Request const&)>;

// A failure reply: ok false, no data, `error` = message.
Reply error_reply(std::string_view message);

// Appends the compact JSON form of `reply` to `out`: keys ok, data, error in this order, data
// and error only when present, data objects with their keys sorted.
void write_reply(std::string& out, Reply const& reply);

// The reply's JSON form, or the fixed failure text when it cannot be written. Written into
// `buffer`'s memory (its content dropped).
std::string reply_text(Reply const& reply, std::string buffer = {});
inline constexpr std::string_view k_reply_failed_text = R"({"ok":false,"error":"reply"})";

// How many connections each listener keeps open at most. Each holds a thread and two
// descriptors; together they stay well inside the descriptor limit, so a save always finds
// the descriptors it needs.
inline constexpr std::size_t k_max_request_connections = 256;
inline constexpr std::size_t k_max_extension_connections = 64;
// Descriptors kept free of connections: listeners, saves, the process table, standard streams.
inline constexpr std::size_t k_reserved_descriptors = 64;

struct ConnectionBounds {
    std::size_t requests { k_max_request_connections };
    std::size_t extension { k_max_extension_connections };
};

// The bounds that fit a descriptor limit: the usual ones, shrunk in proportion when two
// descriptors per connection and the reserve would not fit.
ConnectionBounds connection_bounds(std::size_t descriptor_limit);

// Raises the descriptor limit, binds 127.0.0.1:47913 and starts its accept thread, then tries
// 127.0.0.1:47914 for the extension endpoint (a failure there is dropped without a word).
// Fails, with the system's error, only when 47913 cannot be bound; then nothing is started.
Status start_listeners(RequestHandler handler);

// The request accept loop, keeping at most `max_connections` open. Never returns; ignores the
// guard's stopping flag.
[[noreturn]] void serve_requests(platform::Listener listener, RequestHandler handler,
    std::size_t max_connections = k_max_request_connections);

// Serves one connection until the peer closes it, a read or write fails, a line is not UTF-8,
// a line reads like HTTP, or the connection is shut down to make room for another. `slot`
// (none in tests that serve one connection by hand) is released before the connection closes.
void handle_request_connection(platform::Socket connection, RequestHandler const& handler,
    ConnectionSlot* slot = nullptr);

// Starts `body` on a new detached thread with a 2 MiB stack. Fails with the system's error
// when the thread cannot be made (the body is then not run).
Status start_detached_thread(std::function<void()> body);

// The loop shared by both accept threads: accept, take a place in `slots` (which may shut an
// idle connection down), hand the connection to `serve` on a thread of its own, and pause
// 100 ms after a failed accept (so a full descriptor table does not spin a core) or a refused
// thread (that connection is dropped). `serve` releases the slot before the connection closes.
using ConnectionBody = std::function<void(platform::Socket, ConnectionSlot&)>;
[[noreturn]] void accept_loop(platform::Listener& listener, ConnectionSlots& slots, ConnectionBody const& serve);

// Releases a slot when the scope ends; a connection body declares it before anything else so
// the slot is given back before the descriptor closes.
class SlotRelease {
public:
    explicit SlotRelease(ConnectionSlot* slot)
        : m_slot(slot)
    {
    }
    ~SlotRelease()
    {
        if (m_slot)
            m_slot->release();
    }
    SlotRelease(SlotRelease const&) = delete;
    SlotRelease& operator=(SlotRelease const&) = delete;

private:
    ConnectionSlot* m_slot;
};

// True for a line that reads like an HTTP request line ("POST / HTTP/1.1") or header
// ("Host: …"). Such a line means a browser or other HTTP client reached the JSON port.
bool looks_like_http(std::string_view trimmed_line);

}
