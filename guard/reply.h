#pragma once

#include "core/json/json.h"

#include <optional>
#include <string>

namespace dorv {

// The answer envelope: written compactly as {"ok":…,"data":…,"error":…}, with `data` and
// `error` left out when absent.
struct Reply {
    bool ok { true };
    std::optional<json::Value> data;
    std::optional<std::string> error;

    static Reply success(std::optional<json::Value> d = std::nullopt) { return Reply { true, std::move(d), std::nullopt }; }
    static Reply failure(std::string e) { return Reply { false, std::nullopt, std::move(e) }; }
};

}
