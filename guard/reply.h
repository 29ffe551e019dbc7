#pragma once

// The answer envelope both doors send, and its one writer.

#include "core/json/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// Written compactly as {"ok":…,"data":…,"error":…}, with `data` and `error` left out when
// absent.
struct Reply {
    bool ok { true };
    std::optional<json::Value> data;
    std::optional<std::string> error;
    // The whole answer already written, in place of the fields above: an answer that may run
    // to megabytes (the status answer) is written straight from the state into its place in
    // the envelope, not built as a value and not copied into the envelope afterwards.
    std::optional<std::string> text {};

    static Reply success(std::optional<json::Value> d = std::nullopt) { return Reply { true, std::move(d), std::nullopt }; }
    static Reply failure(std::string e) { return Reply { false, std::nullopt, std::move(e) }; }

    // A successful answer whose data `write_data` writes on after the text it is given (and
    // returns), into `buffer`'s memory.
    template<typename WriteData>
    static Reply success_written(WriteData&& write_data, std::string buffer = {})
    {
        buffer.assign(R"({"ok":true,"data":)");
        std::string text = write_data(std::move(buffer));
        text += '}';
        Reply reply;
        reply.text = std::move(text);
        return reply;
    }
};

// A failure reply: ok false, no data, `error` = message.
Reply error_reply(std::string_view message);

// Appends the compact JSON form of `reply` to `out`: keys ok, data, error in this order, data
// and error only when present, data objects with their keys sorted.
void write_reply(std::string& out, Reply const& reply);

// The reply's JSON form, or the fixed failure text when it cannot be written. Written into
// `buffer`'s memory (its content dropped).
std::string reply_text(Reply const& reply, std::string buffer = {});
inline constexpr std::string_view k_reply_failed_text = R"({"ok":false,"error":"reply"})";

}
