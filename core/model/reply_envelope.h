#pragma once

// The envelope every answer of the guard comes in, {"ok":true,"data":…} or
// {"ok":false,"error":"…"}, described once for the guard that writes it and the tray app that
// reads it.

#include "core/json/json.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace dorv {

struct Envelope {
    bool ok { false };
    std::optional<json::Value> data; // null counts as absent
    std::optional<std::string> error; // null counts as absent
    bool operator==(Envelope const&) const = default;
};

// Reads the envelope from one parsed reply: an object with "ok" (required), "data" and "error",
// or an array of one to three of them in that order. Read by the rules of the guard's own
// requests (keys in any order, unknown keys skipped, a key twice refused); a fault is described
// as the JSON reader describes one, the shape named "struct Reply".
Result<Envelope> read_envelope(json::Value const& reply);

}
