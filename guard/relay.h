#pragma once

#include "guard/request_server.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The browser's native-messaging host: length-prefixed JSON messages on standard input and
// output, each forwarded as one request line to the running guard's request server.

namespace dorv {

// The longest message either way: the browser sends no longer one, and it takes no longer one
// from us (it closes the extension's port instead).
inline constexpr std::uint32_t k_max_message = 1024 * 1024;
inline constexpr std::string_view k_bad_message_text = R"({"ok":false,"error":"bad message"})";
inline constexpr std::string_view k_guard_not_running_text = R"({"ok":false,"error":"guard-not-running"})";

struct RelayOptions {
    int input_fd { 0 };
    int output_fd { 1 };
    std::uint16_t port { k_request_port };
    std::chrono::milliseconds connect_timeout { 1000 };
    std::chrono::milliseconds read_timeout { 30000 };
};

// The refusal sent in place of a guard answer of `size` bytes, too long for the browser.
std::string answer_too_large_text(std::size_t size);

// Runs until the input ends, a message is longer than 1 MiB, or input or output fails.
// Writes nothing but framed replies. Returns the process's exit code (always 0).
int relay_native_messages(RelayOptions const& options = {});

// The compact line a message is forwarded as (keys sorted, a repeated key kept once with its
// last value), or none when the bytes are not exactly one JSON value.
std::optional<std::string> relay_line(std::string_view message);

}
