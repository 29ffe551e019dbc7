#include "guard/request_server.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "guard/accept_loop.h"
#include "guard/text_buffers.h"
#include "platform/buffered_reader.h"

#include <cstring>
#include <utility>

namespace dorv {

namespace {

constexpr std::size_t k_read_buffer = 8192;
// A line longer than this is cut; the rest is read as the next line.
constexpr std::size_t k_line_limit = 65536;
// Replies to pipelined requests are sent once this many bytes wait.
constexpr std::size_t k_reply_batch = 65536;

bool is_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}

bool looks_like_http(std::string_view line)
{
    if (line.empty() || !((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z')))
        return false;
    std::size_t i = 0;
    while (i < line.size() && is_token_char(line[i]))
        ++i;
    std::size_t j = i;
    while (j < line.size() && is_blank(line[j]))
        ++j;
    // "Name: value", the form of every header.
    if (j < line.size() && line[j] == ':')
        return true;
    // "METHOD target HTTP/x": at least three words, the last naming the protocol.
    if (j == i)
        return false;
    std::size_t const last_blank = line.find_last_of(" \t");
    std::string_view const target = line.substr(j, last_blank == std::string_view::npos ? 0 : last_blank - j);
    return last_blank != std::string_view::npos && last_blank >= j && !target.empty()
        && line.substr(last_blank + 1).starts_with("HTTP/");
}

void handle_request_connection(platform::Socket connection, RequestHandler const& handler, ConnectionSlot* slot)
{
    SlotRelease const leave(slot);
    auto writer = connection.try_clone();
    if (!writer)
        return;
    platform::BufferedReader reader(connection.fd(), k_read_buffer);
    std::string line;
    // The replies to the lines that came in one piece, sent together once no further whole
    // line is waiting: a client that pipelines small requests costs one write per batch, not
    // one per line. While replies wait here, the slot is busy.
    std::string out;
    auto send_replies = [&] {
        if (out.empty())
            return true;
        if (slot)
            slot->begin_reply();
        bool const written = writer->write_all(out).ok();
        if (slot)
            slot->end_request();
        // An idle connection keeps no large reply's buffer: its memory goes back to the
        // guard's pool, where the next large answer is written.
        if (out.capacity() > k_reply_batch) {
            give_back_text_buffer(std::move(out));
            out = std::string();
        } else {
            out.clear();
        }
        return written;
    };
    for (;;) {
        line.clear();
        if (!reader.read_line(line, k_line_limit).ok() || !is_valid_utf8(line)) {
            send_replies();
            return;
        }
        std::string_view const text = trim_white_space(line);
        // A web page can make a browser send an HTTP request here; its body must never be
        // taken as a request, so the connection ends before anything is parsed.
        if (looks_like_http(text)) {
            send_replies();
            return;
        }
        // A connection shut down to make room gets no answer and changes nothing.
        if (slot && out.empty() && !slot->begin_request())
            return;
        // The reply's data is gone before a write that may wait long for the client.
        {
            auto request = read_request(text);
            Reply reply = request ? handler(*request) : error_reply("bad request: " + request.error());
            // A reply of megabytes is reused where it was written, and its memory serves the next.
            if (out.empty())
                out = reply.text ? std::move(*reply.text) : reply_text(reply, take_text_buffer());
            else
                write_reply(out, reply);
            out += '\n';
        }
        if ((out.size() >= k_reply_batch || !reader.has_buffered_line()) && !send_replies())
            return;
    }
}

void serve_requests(platform::Listener listener, RequestHandler handler, std::size_t max_connections)
{
    ConnectionSlots slots(max_connections);
    accept_loop(listener, slots, [handler = std::move(handler)](platform::Socket connection, ConnectionSlot& slot) {
        handle_request_connection(std::move(connection), handler, &slot);
    });
}

}
