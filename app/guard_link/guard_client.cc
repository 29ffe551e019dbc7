#include "app/guard_link/guard_client.h"

#include "app/system/spare_memory.h"
#include "core/model/reply_envelope.h"
#include "core/text/utf8.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace dorv::app {

namespace {

Result<json::Value> not_running() { return Result<json::Value>::failure(std::string(k_guard_not_running)); }

// A reply line at least this long leaves memory worth handing back once it is let go.
constexpr std::size_t k_large_reply_line = std::size_t { 1024 } * 1024;
// How many of the calls to come of release_memory_after_large_replies still hand memory back.
std::atomic<int> g_releases_due { 0 };

Result<json::Value> reply_failure(std::string text) { return Result<json::Value>::failure(std::move(text)); }

}

Result<json::Value> read_reply(std::string_view line)
{
    auto parsed = json::parse(line);
    if (!parsed)
        return reply_failure(parsed.error());
    auto envelope = read_envelope(*parsed);
    if (!envelope)
        return reply_failure(envelope.error());
    if (envelope->ok)
        return envelope->data ? std::move(*envelope->data) : json::Value();
    return reply_failure(envelope->error ? std::move(*envelope->error) : std::string(k_something_went_wrong));
}

Result<json::Value> guard_exchange(json::Value const& request) { return guard_exchange(GuardEndpoint {}, request); }

Result<json::Value> guard_exchange(GuardEndpoint const& endpoint, json::Value const& request)
{
    auto reader = platform::connect_loopback(endpoint.port, endpoint.connect_wait);
    if (!reader)
        return not_running();

    // A failure to set the time-out is not fatal: the exchange goes on without one.
    (void)reader->set_read_timeout(endpoint.receive_timeout);

    // The request goes out through a handle of its own and the reply comes back through the
    // first, so the writing side stays open until the reply has been read.
    auto writer = reader->try_clone();
    if (!writer)
        return reply_failure(writer.error());

    std::string text = json::write_compact(request);
    text += '\n';
    if (!writer->write_all(text))
        return not_running();

    // The line up to and including its line feed, or what came before the peer closed; one
    // byte more than the cap is enough to tell that a line is too long.
    std::string line;
    std::size_t const limit = std::max(endpoint.max_reply_line, endpoint.max_reply_line + 1);
    platform::BufferedReader in(reader->fd());
    platform::ReadOutcome const read = in.read_line(line, limit);
    if (line.size() >= k_large_reply_line)
        g_releases_due = 2;
    // Not a word of it is read: however it would have ended, the guard did answer.
    if (line.size() > endpoint.max_reply_line)
        return reply_failure(std::string(k_reply_too_large));
    if (!read.ok() && read.status != platform::ReadStatus::Closed)
        return not_running();
    if (!is_valid_utf8(line))
        return not_running();
    reader->close();

    return read_reply(line);
}

void release_memory_after_large_replies()
{
    int due = g_releases_due.load();
    while (due > 0 && !g_releases_due.compare_exchange_weak(due, due - 1)) { }
    if (due > 0)
        release_spare_memory();
}

}
