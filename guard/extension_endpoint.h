#pragma once

#include "guard/request_server.h"
#include "platform/socket.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// The browser extension's HTTP door on 127.0.0.1:47914: one HTTP/1.1 request per connection,
// only from the extension's origins, only `addSite` and `sync` served.

namespace dorv {

// The extension's origin when DORV_EXTENSION_ORIGINS is not set.
inline constexpr std::string_view k_default_extension_origin = "chrome-extension://jhpkfaakgniginncjkcilkpmhmlpgcjc";

// The origins the endpoint accepts: DORV_EXTENSION_ORIGINS (comma-separated, blanks around each
// origin dropped, empty entries skipped) when it is set, else the built-in default.
std::vector<std::string> accepted_extension_origins();

inline constexpr auto k_extension_read_timeout = std::chrono::seconds(5);

// The extension accept loop. Never returns.
[[noreturn]] void serve_extension(platform::Listener listener, RequestHandler handler, std::vector<std::string> origins);

// Serves one HTTP request on `connection` and closes it. Every read on it gives up after
// `read_timeout` of silence, so a client that stops sending cannot hold its thread.
void handle_extension_request(platform::Socket connection, RequestHandler const& handler,
    std::vector<std::string> const& origins, std::chrono::milliseconds read_timeout = k_extension_read_timeout);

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
