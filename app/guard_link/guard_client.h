#pragma once

#include "core/json/json.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorv::app {

// The text for an unreachable guard and for every failure on the way.
inline constexpr std::string_view k_guard_not_running = "guard-not-running";
// A refusal that carries no sentence of its own.
inline constexpr std::string_view k_something_went_wrong = "Something went wrong.";
// A reply line longer than the client reads: the guard answered, but what it said is lost.
inline constexpr std::string_view k_reply_too_large = "Dorv Guard's answer was too large to read.";

// Where and how patiently the client talks to the guard. Only tests change it.
struct GuardEndpoint {
    std::uint16_t port { 47913 };
    std::chrono::milliseconds connect_wait { 800 };
    // Applies to every single receive; the exchange as a whole has no deadline.
    std::chrono::milliseconds receive_timeout { 30000 };
    // A reply line (with its line feed) longer than this fails with k_reply_too_large, so a
    // broken or hostile peer on the loopback cannot make the tray app grow without bound.
    std::size_t max_reply_line { std::size_t { 16 } * 1024 * 1024 };
};

// One blocking request-and-reply exchange with the guard on 127.0.0.1:47913: the reply's data
// (null when it has none) or an error text. Keeps no state; any number may run at once, each
// on its own connection. Never call it on the window shell's event-loop thread.
Result<json::Value> guard_exchange(json::Value const& request);

Result<json::Value> guard_exchange(GuardEndpoint const& endpoint, json::Value const& request);

// The poller's way to the guard: the same exchanges, on one connection kept from exchange to
// exchange, so that a pass each second costs no connection of its own. A connection the guard
// has let go (it started again, or made room for other clients) is replaced once within the
// exchange; one that timed out, broke mid-reply or carried a large reply is closed. One thread
// at a time.
class GuardConnection {
public:
    explicit GuardConnection(GuardEndpoint endpoint = {});
    ~GuardConnection();
    GuardConnection(GuardConnection const&) = delete;
    GuardConnection& operator=(GuardConnection const&) = delete;

    Result<json::Value> exchange(json::Value const& request);

    // Sends `request` with the next exchange, ahead of its own request and in the same write;
    // the guard answers the two in order, and this one's answer is read and dropped. For a
    // request whose answer nobody reads (the poller's report): the two cost one wait for the
    // guard instead of two. Dropped, as a failed exchange would be, when the next exchange
    // finds no guard.
    void send_with_next(json::Value const& request);

private:
    struct Open;
    GuardEndpoint m_endpoint;
    std::unique_ptr<Open> m_open;
    std::string m_ahead;
    int m_ahead_count { 0 };
};

// After a reply line of a megabyte or more, the process holds on to the memory it freed: this
// hands it back to the system on each of the next two calls, so that an answer still in use by
// a page command at the first call is let go by the second. The poller calls it after each
// pass, once the pass has let go of its answer. Any thread.
void release_memory_after_large_replies();

// Reads one reply line through the envelope's form (core/model/reply_envelope.h): the reply's
// data, or the refusal's text (k_something_went_wrong when it has none), or the reader's
// description of a line that is no envelope.
Result<json::Value> read_reply(std::string_view line);

}
