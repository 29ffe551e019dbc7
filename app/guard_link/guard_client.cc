#include "app/guard_link/guard_client.h"

#include "app/system/spare_memory.h"
#include "core/model/reply_envelope.h"
#include "core/text/utf8.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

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

namespace {

// One reply line read from the guard, judged.
struct ReplyRead {
    Result<json::Value> reply;
    // A whole line of ordinary size came: the connection may carry another exchange.
    bool whole { false };
    // The connection ended (or broke) before a byte of the reply came.
    bool nothing { false };
};

ReplyRead read_reply_from(platform::BufferedReader& in, GuardEndpoint const& endpoint)
{
    // The line up to and including its line feed, or what came before the peer closed; one
    // byte more than the cap is enough to tell that a line is too long.
    std::string line;
    std::size_t const limit = std::max(endpoint.max_reply_line, endpoint.max_reply_line + 1);
    platform::ReadOutcome const read = in.read_line(line, limit);
    bool const large = line.size() >= k_large_reply_line;
    if (large)
        g_releases_due = 2;
    // Not a word of it is read: however it would have ended, the guard did answer.
    if (line.size() > endpoint.max_reply_line)
        return { reply_failure(std::string(k_reply_too_large)) };
    bool const nothing = line.empty() && (read.status == platform::ReadStatus::Closed || read.status == platform::ReadStatus::Failed);
    if (!read.ok() && read.status != platform::ReadStatus::Closed)
        return { not_running(), false, nothing };
    if (!is_valid_utf8(line))
        return { not_running() };
    return { read_reply(line), read.ok() && !large && line.back() == '\n', nothing };
}

// The answers to the requests sent ahead, dropped, then the last request's own. An answer sent
// ahead that breaks the connection fails the exchange as an unreachable guard would.
ReplyRead read_last_reply(platform::BufferedReader& in, GuardEndpoint const& endpoint, int ahead)
{
    for (;; --ahead) {
        ReplyRead read = read_reply_from(in, endpoint);
        if (ahead == 0)
            return read;
        if (!read.whole)
            return { not_running(), false, read.nothing };
    }
}

std::string request_line(json::Value const& request)
{
    std::string text = json::write_compact(request);
    text += '\n';
    return text;
}

}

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

    if (!writer->write_all(request_line(request)))
        return not_running();

    platform::BufferedReader in(reader->fd());
    ReplyRead read = read_reply_from(in, endpoint);
    reader->close();
    return std::move(read.reply);
}

namespace {

constexpr int k_exchange_tries = 2;

}

struct GuardConnection::Open {
    platform::Socket socket;
    platform::BufferedReader in;
};

GuardConnection::GuardConnection(GuardEndpoint endpoint)
    : m_endpoint(endpoint)
{
}

GuardConnection::~GuardConnection() = default;

void GuardConnection::send_with_next(json::Value const& request)
{
    m_ahead += request_line(request);
    ++m_ahead_count;
}

Result<json::Value> GuardConnection::exchange(json::Value const& request)
{
    int const ahead = std::exchange(m_ahead_count, 0);
    std::string const line = std::exchange(m_ahead, {}) + request_line(request);
    // The kept connection, then at most one new one in its place: the count bounds the loop
    // whatever becomes of the connection in between.
    for (int tries = 1;; ++tries) {
        bool const kept = m_open != nullptr;
        if (!kept) {
            auto socket = platform::connect_loopback(m_endpoint.port, m_endpoint.connect_wait);
            if (!socket)
                return not_running();
            (void)socket->set_read_timeout(m_endpoint.receive_timeout);
            platform::NativeSocket const fd = socket->fd();
            m_open = std::make_unique<Open>(Open { std::move(*socket), platform::BufferedReader(fd) });
        }
        ReplyRead read = m_open->socket.write_all(line) ? read_last_reply(m_open->in, m_endpoint, ahead)
                                                        : ReplyRead { not_running(), false, true };
        if (!read.whole)
            m_open.reset();
        // The guard let a kept connection go (it started again, or made room for others):
        // asked once more on a new one.
        if (read.nothing && kept && tries < k_exchange_tries)
            continue;
        return std::move(read.reply);
    }
}

void release_memory_after_large_replies()
{
    int due = g_releases_due.load();
    while (due > 0 && !g_releases_due.compare_exchange_weak(due, due - 1)) { }
    if (due > 0)
        release_spare_memory();
}

}
