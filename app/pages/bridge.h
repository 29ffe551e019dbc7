#pragma once

#include "app/desktop/bridge_message.h"
#include "app/pages/app_config.h"
#include "app/pages/commands.h"
#include "core/json/json.h"
#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace dorv::app {

// What the shell does for the bridge besides the app's commands. Called on the thread that
// delivers page calls.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // Acts on the caller's own window; `label` is one of the bridge windows.
    virtual void window_op(std::string const& label, WindowOp op) = 0;
    // Opens an address that is in the opener's scope with the user's default program.
    virtual void open_url(std::string const& url, BridgeAnswer answer) = 0;
};

inline constexpr std::string_view k_bridge_refused = "the bridge is not available to this page";

// Handles one message that the page bridge posted: a JSON object with "kind" = "invoke"
// (and "command", "args"), "window" (and "op") or "open" (and "url"). Every message is
// answered: an unknown command, a bad message and a caller without the bridge get a text.
void handle_bridge_message(BridgeCaller const& caller, std::string_view text, Commands& commands, BridgeHost& host,
    BridgeAnswer answer);

// The text that goes back to the bridge script: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}; the script resolves with the value or rejects with the text.
std::string bridge_reply_text(Result<json::Value> const& result);

// The bridge script's source, a function of one argument, `post`, which sends a message text
// to the native side and returns a promise of the reply text. The shell calls it with its
// message handler; the page tests call it with their stand-in.
std::string_view bridge_script();

}
