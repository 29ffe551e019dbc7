/*
 * Serves the browser extension's HTTP door. Each accepted connection gets one request, read under
 * a single deadline and answered with one JSON response before the socket closes.
 * handle_extension_request reads head lines up to a blank line and keeps only the request line,
 * Origin and Content-Length. It refuses unknown origins (403), answers OPTIONS (204), and sends
 * anything but a POST to /link within k_max_body to 404. The body then goes through parse_request,
 * and only AddSite and Sync requests reach the handler; serve_extension runs this for each
 * connection the accept loop hands over.
 */
#include "guard/extension_endpoint.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "guard/accept_loop.h"
#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <variant>

namespace dorv {

namespace {

// Size of the BufferedReader's buffer, used for both head and body reads.
constexpr std::size_t k_read_buffer = 8192;
// Head lines are read in pieces of at most this many bytes.
constexpr std::size_t k_head_line_limit = 8192;
// Largest body taken: an announced Content-Length above it gets 404 before any body byte is read.
constexpr std::uint64_t k_max_body = 262144;
// The body is taken in pieces of this size, so memory follows what has arrived, never what
// the head announced.
constexpr std::size_t k_body_piece = 8192;

// A decimal u64 with one optional leading '+'; anything else (empty, a sign alone, a minus,
// another character, overflow) reads as 0.
std::uint64_t parse_content_length(std::string_view value)
{
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return 0;
    std::uint64_t result = 0;
    for (char const c : value) {
        if (c < '0' || c > '9')
            return 0;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiply so result * 10 + digit cannot wrap: a value past the u64
        // maximum reads as 0, while "+42" gives 42 and "4a" gives 0.
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        result = result * 10 + digit;
    }
    return result;
}

// ASCII-only lowering is enough for header names; other bytes are kept as they are.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The next word of `text` (words are separated by Unicode white space), consumed from it.
std::string_view next_word(std::string_view& text)
{
    text = trim_white_space_start(text);
    std::size_t i = 0;
    while (i < text.size()) {
        std::string_view const rest = text.substr(i);
        // A position starts white space when trimming shortens the rest there, so multi-byte
        // Unicode spaces end a word too.
        if (trim_white_space_start(rest).size() != rest.size())
            break;
        ++i;
        // Steps over UTF-8 continuation bytes so the next test starts on a character boundary;
        // "POST /link HTTP/1.1" yields "POST", then "/link".
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    std::string_view const word = text.substr(0, i);
    text.remove_prefix(i);
    return word;
}

bool is_extension_request(Request const& request)
{
    return std::holds_alternative<request::AddSite>(request) || std::holds_alternative<request::Sync>(request);
}

}

std::vector<std::string> accepted_extension_origins()
{
    char const* setting = std::getenv("DORV_EXTENSION_ORIGINS");
    if (setting == nullptr)
        return { std::string(k_default_extension_origin) };
    std::vector<std::string> origins;
    std::string_view rest = setting;
    for (;;) {
        std::size_t const comma = rest.find(',');
        // Each comma-separated entry is trimmed and blanks are skipped, so "a, ,b" gives a and b,
        // while a set but empty variable gives an empty list that refuses every origin.
        std::string_view const origin = trim_white_space(rest.substr(0, comma));
        if (!origin.empty())
            origins.emplace_back(origin);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return origins;
}

std::string bad_request_text(std::string_view reader_error) { return "bad request: " + std::string(reader_error); }

std::string http_response(std::string_view origin, bool origin_accepted, std::string_view status, std::string_view body)
{
    std::string out;
    // The fixed headers and an origin usually fit in 256 bytes, so the text is built without
    // regrowing.
    out.reserve(256 + body.size());
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\n";
    if (origin_accepted) {
        out += "Access-Control-Allow-Origin: ";
        out += origin;
        out += "\r\n";
    }
    out += "Access-Control-Allow-Methods: POST\r\n"
           "Access-Control-Allow-Headers: content-type\r\n"
           "Content-Type: application/json\r\n"
           "Content-Length: ";
    out += std::to_string(body.size());
    out += "\r\n"
           "Connection: close\r\n"
           "\r\n";
    out += body;
    return out;
}

void write_http_response(std::string_view origin, bool origin_accepted, platform::Socket& writer,
    std::string_view status, std::string_view body)
{
    (void)writer.write_all(http_response(origin, origin_accepted, status, body));
}

void handle_extension_request(platform::Socket connection, RequestHandler const& handler,
    std::vector<std::string> const& origins, std::chrono::milliseconds budget, ConnectionSlot* slot)
{
    // Releases the connection slot on every return below, the early ones included.
    SlotRelease const leave(slot);
    auto const deadline = std::chrono::steady_clock::now() + budget;
    // A second handle on the socket for writing while the reader reads from the fd; without it no
    // answer can be sent, so the connection is dropped unanswered.
    auto writer = connection.try_clone();
    if (!writer)
        return;
    platform::BufferedReader reader(connection.fd(), k_read_buffer);
    // One deadline for all reads, head and body, so a slow sender uses up the whole budget rather
    // than a per-read timeout.
    reader.set_deadline(deadline);

    std::string request_line;
    bool have_request_line = false;
    std::string origin;
    std::uint64_t content_length = 0;
    std::string line;
    for (;;) {
        line.clear();
        // A failed or late read, or a line that is not valid UTF-8, ends the connection without
        // any answer.
        if (!reader.read_line(line, k_head_line_limit).ok() || !is_valid_utf8(line))
            return;
        if (line == "\n" || line == "\r\n")
            break;
        // Blank lines before the request line are skipped; the first non-blank line, trimmed,
        // becomes the request line.
        if (!have_request_line) {
            std::string_view const trimmed = trim_white_space(line);
            if (!trimmed.empty()) {
                request_line = trimmed;
                have_request_line = true;
            }
            continue;
        }
        std::size_t const colon = line.find(':');
        // Lines without a colon are ignored; when a header repeats, its last value wins.
        if (colon == std::string::npos)
            continue;
        std::string const name = ascii_lower(trim_white_space(std::string_view(line).substr(0, colon)));
        std::string_view const value = trim_white_space(std::string_view(line).substr(colon + 1));
        if (name == "origin")
            origin = value;
        else if (name == "content-length")
            content_length = parse_content_length(value);
    }

    std::string_view words = request_line;
    std::string_view const method = next_word(words);
    std::string_view const path = next_word(words);

    // A request with no Origin header leaves origin empty, which never matches because empty
    // entries never enter the list.
    bool const accepted = std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (!accepted) {
        write_http_response(origin, false, *writer, "403 Forbidden", k_only_extension_body);
        return;
    }
    // The preflight is answered for any path once the origin is accepted.
    if (method == "OPTIONS") {
        write_http_response(origin, true, *writer, "204 No Content", "");
        return;
    }
    if (method != "POST" || path != "/link" || content_length > k_max_body) {
        write_http_response(origin, true, *writer, "404 Not Found", k_not_here_body);
        return;
    }
    std::string body;
    while (body.size() < content_length) {
        std::size_t const have = body.size();
        // content_length is at most k_max_body here, so the cast is exact; 20000 bytes arrive as
        // pieces of 8192, 8192 and 3616.
        std::size_t const piece = std::min<std::size_t>(k_body_piece, static_cast<std::size_t>(content_length) - have);
        body.resize(have + piece);
        if (!reader.read_exact(body.data() + have, piece).ok())
            return;
    }
    // A connection shut down to make room gets no answer and changes nothing.
    if (slot && !slot->begin_request())
        return;
    auto request = parse_request(body);
    Reply reply;
    // Parse errors and refused request kinds still go out as 200, with the error in the JSON
    // reply.
    if (!request)
        reply = error_reply(bad_request_text(request.error()));
    else if (is_extension_request(*request))
        reply = handler(*request);
    else
        reply = error_reply(k_extension_refusal);
    if (slot)
        slot->begin_reply();
    write_http_response(origin, true, *writer, "200 OK", reply_text(reply));
}

void serve_extension(platform::Listener listener, RequestHandler handler, std::vector<std::string> origins,
    std::size_t max_connections)
{
    ConnectionSlots slots(max_connections);
    accept_loop(listener, slots,
        [handler = std::move(handler), origins = std::move(origins)](platform::Socket connection, ConnectionSlot& slot) {
            // Every connection gets the fixed budget and the slot the accept loop reserved for it.
            handle_extension_request(std::move(connection), handler, origins, k_extension_request_budget, &slot);
        });
}

}
