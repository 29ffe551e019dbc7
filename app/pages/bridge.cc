/*
 * Routes one posted bridge message. The caller is checked first, then the text is parsed as JSON
 * and sent by "kind" to the app's commands, to a host window operation, or to the host's URL
 * opener. Each path either calls answer or hands it to whoever finishes the work.
 * bridge_reply_text turns that result into the text the page script reads.
 */
#include "app/pages/bridge.h"

#include <memory>

namespace dorv::app {

namespace {

Result<json::Value> refusal(std::string text) { return Result<json::Value>::failure(std::move(text)); }

std::string const* string_member(json::Value const& object, std::string_view key)
{
    json::Value const* v = object.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

}

void handle_bridge_message(BridgeCaller const& caller, std::string_view text, Commands& commands, BridgeHost& host,
    BridgeAnswer answer)
{
    // A caller is refused before its text is parsed, and gets the same text whatever it sent.
    if (!caller.app_page || !is_bridge_window(caller.label)) {
        answer(refusal(std::string(k_bridge_refused)));
        return;
    }
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        answer(refusal("bad bridge message"));
        return;
    }
    json::Value& message = *parsed;
    std::string const* kind = string_member(message, "kind");
    if (kind == nullptr) {
        answer(refusal("bad bridge message"));
        return;
    }

    if (*kind == "invoke") {
        std::string const* command = string_member(message, "command");
        if (command == nullptr) {
            answer(refusal("bad bridge message"));
            return;
        }
        json::Value const* args = message.find("args");
        auto call = std::make_shared<CommandCall>();
        call->name = *command;
        // A missing "args" becomes an empty object; a non-object "args" is passed on as it is, and
        // the command then reports its keys as missing.
        call->args = args ? *args : json::Value::object();
        call->answer = answer;
        // False means nothing has answered the call yet, so the unknown-command refusal goes out
        // here.
        if (!commands.invoke_handler(call))
            answer(refusal(unknown_command(*command)));
        return;
    }

    if (*kind == "window") {
        std::string const* name = string_member(message, "op");
        WindowOp op;
        if (name == nullptr || !parse_window_op(*name, op)) {
            // An absent or non-string "op" shows as "(none)" in the refusal.
            answer(refusal("window operation " + (name ? *name : std::string("(none)")) + " is not allowed"));
            return;
        }
        host.window_op(caller.label, op);
        answer(json::Value());
        return;
    }

    if (*kind == "open") {
        std::string const* url = string_member(message, "url");
        if (url == nullptr) {
            answer(refusal("bad bridge message"));
            return;
        }
        if (!url_in_opener_scope(*url)) {
            answer(refusal("not allowed to open " + *url));
            return;
        }
        // The host now holds the answer; an "open" that passed the scope check is not answered
        // here.
        host.open_url(*url, std::move(answer));
        return;
    }

    answer(refusal("bad bridge message"));
}

std::string bridge_reply_text(Result<json::Value> const& result)
{
    json::Value reply = json::Value::object();
    if (result.ok()) {
        reply.set("ok", true);
        reply.set("value", result.value());
    } else {
        reply.set("ok", false);
        reply.set("error", result.error());
    }
    return json::write_compact(reply);
}

}
