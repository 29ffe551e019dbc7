#pragma once

// A message that a page posted through the page bridge, as the shell hands it on: who sent it,
// and the one answer that goes back to that page.

#include "core/json/json.h"
#include "core/result.h"

#include <functional>
#include <string>

namespace dorv::app {

// Answers one bridge message; may be called from any thread, exactly once.
using BridgeAnswer = std::function<void(Result<json::Value>)>;

// Who sent a message, as the shell knows it (never as the page claims it).
struct BridgeCaller {
    std::string label;
    // The top frame of a page of the app's own origin.
    bool app_page { false };
};

}
