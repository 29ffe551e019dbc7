#pragma once

#include "core/model/request.h"
#include "core/result.h"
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

// The reply's JSON form, or the fixed failure text when it cannot be written.
std::string reply_text(Reply const& reply);
inline constexpr std::string_view k_reply_failed_text = R"({"ok":false,"error":"reply"})";

// Binds 127.0.0.1:47913 and starts its accept thread, then tries 127.0.0.1:47914 for the
// extension endpoint (a failure there is dropped without a word). Fails, with the system's
// error, only when 47913 cannot be bound; then nothing is started.
Status start_listeners(RequestHandler handler);

// The request accept loop. Never returns; ignores the guard's stopping flag.
[[noreturn]] void serve_requests(platform::Listener listener, RequestHandler handler);

// Serves one connection until the peer closes it, a read or write fails, a line is not UTF-8,
// or a line reads like HTTP.
void handle_request_connection(platform::Socket connection, RequestHandler const& handler);

// Starts `body` on a new detached thread with a 2 MiB stack. Fails with the system's error
// when the thread cannot be made (the body is then not run).
Status start_detached_thread(std::function<void()> body);

// The loop shared by both accept threads: accept, hand each connection to `serve` on a thread
// of its own, and pause 100 ms after a failed accept (so a full descriptor table does not spin
// a core) or a refused thread (that connection is dropped).
[[noreturn]] void accept_loop(platform::Listener& listener, std::function<void(platform::Socket)> const& serve);

// True for a line that reads like an HTTP request line ("POST / HTTP/1.1") or header
// ("Host: …"). Such a line means a browser or other HTTP client reached the JSON port.
bool looks_like_http(std::string_view trimmed_line);

}
