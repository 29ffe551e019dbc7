/*
 * Writes a Reply as compact JSON: write_reply appends a prewritten text or the ok, data and error
 * fields, and reply_text does so in a reused buffer, falling back to a fixed failure text if
 * writing throws.
 */
#include "guard/reply.h"

#include <exception>
#include <utility>

namespace dorv {

Reply error_reply(std::string_view message) { return Reply::failure(std::string(message)); }

void write_reply(std::string& out, Reply const& reply)
{
    // A prewritten text already holds the whole envelope, so the other fields are ignored.
    if (reply.text) {
        out += *reply.text;
        return;
    }
    out += reply.ok ? R"({"ok":true)" : R"({"ok":false)";
    if (reply.data) {
        out += R"(,"data":)";
        out += json::write_compact(*reply.data);
    }
    if (reply.error) {
        out += R"(,"error":)";
        json::append_quoted(out, *reply.error);
    }
    out += '}';
}

std::string reply_text(Reply const& reply, std::string buffer)
{
    try {
        std::string out = std::move(buffer);
        out.clear();
        write_reply(out, reply);
        return out;
    } catch (std::exception const&) {
        return std::string(k_reply_failed_text);
    }
}

}
