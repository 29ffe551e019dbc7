#pragma once

#include "guard/request_server.h"
#include "platform/socket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The browser extension's HTTP door on 127.0.0.1:47914: one HTTP/1.1 request per connection,
// only from the extension's origins, only `addSite` and `sync` served.

namespace dorv {

inline constexpr std::uint16_t k_extension_port = 47914;

// The extension's origin when DORV_EXTENSION_ORIGINS is not set.
inline constexpr std::string_view k_default_extension_origin = "chrome-extension://jhpkfaakgniginncjkcilkpmhmlpgcjc";

// The origins the endpoint accepts: DORV_EXTENSION_ORIGINS (comma-separated, blanks around each
// origin dropped, empty entries skipped) when it is set, else the built-in default.
std::vector<std::string> accepted_extension_origins();

// The whole request, head and body, must arrive within this time of the connection's start.
inline constexpr auto k_extension_request_budget = std::chrono::seconds(5);

// The extension accept loop, keeping at most `max_connections` open. Never returns.
[[noreturn]] void serve_extension(platform::Listener listener, RequestHandler handler, std::vector<std::string> origins,
    std::size_t max_connections = k_max_extension_connections);

// Serves one HTTP request on `connection` and closes it. The request must arrive whole within
// `budget` of the call, so a client that sends a byte now and then cannot hold its thread, and
// the body's memory grows only as its bytes arrive. `slot` as for handle_request_connection.
void handle_extension_request(platform::Socket connection, RequestHandler const& handler,
    std::vector<std::string> const& origins, std::chrono::milliseconds budget = k_extension_request_budget,
    ConnectionSlot* slot = nullptr);

// The whole response as one text; the allow-origin header only when `origin_accepted`.
std::string http_response(std::string_view origin, bool origin_accepted, std::string_view status, std::string_view body);

// Writes the response in one piece; a failed write is dropped.
void write_http_response(std::string_view origin, bool origin_accepted, platform::Socket& writer,
    std::string_view status, std::string_view body);

std::string bad_request_text(std::string_view reader_error);

inline constexpr std::string_view k_only_extension_body = R"({"ok":false,"error":"Only the Dorv extension can link."})";
inline constexpr std::string_view k_not_here_body = R"({"ok":false,"error":"not here"})";
inline constexpr std::string_view k_extension_refusal = "The extension can only sync and add sites. The rest is in the Dorv app.";

}
