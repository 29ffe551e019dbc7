/*
 * These tests run the app's guard client against small loopback servers that script the guard's
 * side of one connection. They cover one-shot exchanges and a kept connection that carries many
 * exchanges and reconnects once. They also cover a request queued to go out with the next exchange
 * and how each reply envelope is read. Finally they check the caps on reply size and that memory
 * goes back after large replies. Failures come back as text, and "guard-not-running" is kept for
 * when no guard answered at all.
 */
#include "app/guard_link/guard_client.h"
#include "app/system/linux/webkit_environment.h"
#include "tests/support/loopback_server.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

using test::LoopbackServer;

json::Value status_request()
{
    json::Value request = json::Value::object();
    request.set("type", "status");
    request.set("since", std::uint64_t { 5 });
    return request;
}

// The short receive timeout keeps the tests with a silent server from waiting long. The tests that
// change the port start from this one.
GuardEndpoint endpoint_at(std::uint16_t port)
{
    GuardEndpoint endpoint;
    endpoint.port = port;
    endpoint.receive_timeout = std::chrono::milliseconds(300);
    return endpoint;
}

// The guard's side: read the request line, send `reply` bytes, close.
LoopbackServer::Script answer(std::string reply)
{
    return [reply](int fd) {
        test::read_request_line(fd);
        test::write_all(fd, reply);
    };
}

// Both helpers turn a result into one string, so a test that expects the other outcome prints what
// actually came back.
std::string failure_of(Result<json::Value> const& result)
{
    return result.ok() ? "(success: " + json::write_compact(result.value()) + ")" : result.error();
}

std::string success_of(Result<json::Value> const& result)
{
    return result.ok() ? json::write_compact(result.value()) : "(failure: " + result.error() + ")";
}

// GuardReplies derives from this fixture, so its parameterised cases also run after
// enter_private_network.
class GuardClient : public ::testing::Test {
protected:
    void SetUp() override { test::enter_private_network(); }
};

TEST_F(GuardClient, NoListenerIsGuardNotRunning)
{
    // A port that nothing listens on fails at connect, which is reported as the guard being down.
    auto const result = guard_exchange(endpoint_at(test::unused_port()), status_request());
    EXPECT_EQ(failure_of(result), "guard-not-running");
}

TEST_F(GuardClient, NothingOnTheGuardsPortIsGuardNotRunning)
{
    // The overload without an endpoint uses the guard's usual port, which TalksToTheGuardsPort
    // shows to be 47913.
    EXPECT_EQ(failure_of(guard_exchange(status_request())), "guard-not-running");
}

TEST_F(GuardClient, TalksToTheGuardsPort)
{
    LoopbackServer guard(answer("{\"ok\":true,\"data\":{\"snapshot\":{}}}\n"), 47913);
    ASSERT_TRUE(guard.listening());
    // Only the envelope's data member is returned on success, not the whole reply.
    EXPECT_EQ(success_of(guard_exchange(status_request())), "{\"snapshot\":{}}");
}

// The server reads the request and then holds the socket open, so the client's 300 ms receive
// timeout runs out. That counts as the guard being down.
TEST_F(GuardClient, SilentServerTimesOutAsGuardNotRunning)
{
    LoopbackServer guard([](int fd) {
        test::read_request_line(fd);
        test::wait_for_close(fd); // never answers; the client gives up and closes
    });
    EXPECT_EQ(failure_of(guard_exchange(endpoint_at(guard.port()), status_request())), "guard-not-running");
}

// A peer that accepted and closed without a byte did answer. The empty reply reaches the JSON
// reader, and its end-of-input error is returned instead of "guard-not-running".
TEST_F(GuardClient, ClosedWithoutReplyIsTheReadersFault)
{
    LoopbackServer guard([](int fd) { test::read_request_line(fd); });
    auto const result = guard_exchange(endpoint_at(guard.port()), status_request());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error(), "guard-not-running");
    EXPECT_NE(result.error().find("EOF while parsing a value"), std::string::npos) << result.error();
}

// The request must go out as one line. The line break inside the value is escaped, and the keys
// come out in sorted order (name before type). A reply without data reads as null.
TEST_F(GuardClient, SendsOneCompactLineWithEscapedBreaks)
{
    std::string received;
    {
        LoopbackServer guard([&received](int fd) {
            received = test::read_request_line(fd);
            test::write_all(fd, "{\"ok\":true}\n");
        });
        json::Value request = json::Value::object();
        request.set("type", "add");
        request.set("name", "two\nlines");
        EXPECT_EQ(success_of(guard_exchange(endpoint_at(guard.port()), request)), "null");
    }
    // This is checked only after the inner block has destroyed the server, so the server's
    // callback has stored what it read.
    EXPECT_EQ(received, "{\"name\":\"two\\nlines\",\"type\":\"add\"}\n");
}

// The poller's connection carries exchange after exchange; when the guard lets it go (a
// restart), the next exchange is asked once more on a new connection, to the new guard.
TEST_F(GuardClient, TheKeptConnectionCarriesEveryExchangeAndIsMadeAgainWhenTheGuardLetsItGo)
{
    // The port is picked up front so that a second server can listen on the same one after the
    // first is gone.
    std::uint16_t const port = test::unused_port();
    GuardConnection connection(endpoint_at(port));
    {
        LoopbackServer guard([](int fd) {
            for (std::string_view seq : { "1", "2" }) {
                test::read_request_line(fd);
                test::write_all(fd, "{\"ok\":true,\"data\":{\"seq\":" + std::string(seq) + "}}\n");
            }
        }, port);
        ASSERT_TRUE(guard.listening());
        EXPECT_EQ(success_of(connection.exchange(status_request())), R"({"seq":1})");
        // A second connection would find no one to accept it, and time out.
        EXPECT_EQ(success_of(connection.exchange(status_request())), R"({"seq":2})");
    }
    // The kept connection died with the first server. This exchange succeeds only by connecting
    // again to the restarted one.
    LoopbackServer restarted(answer("{\"ok\":true,\"data\":{\"seq\":0}}\n"), port);
    ASSERT_TRUE(restarted.listening());
    EXPECT_EQ(success_of(connection.exchange(status_request())), R"({"seq":0})");
}

// First nothing listens. Then a guard sends a reply cut short, which fails with a read error and
// is not retried. Then nothing listens again.
TEST_F(GuardClient, TheKeptConnectionSaysTheGuardIsDownWhenNoneAnswersAndAReplyCutShortIsNotAskedAgain)
{
    std::uint16_t const port = test::unused_port();
    GuardConnection connection(endpoint_at(port));
    EXPECT_EQ(failure_of(connection.exchange(status_request())), "guard-not-running");
    {
        LoopbackServer guard([](int fd) {
            test::read_request_line(fd);
            test::write_all(fd, "{\"ok\":tr");
        }, port);
        ASSERT_TRUE(guard.listening());
        auto const cut = connection.exchange(status_request());
        ASSERT_FALSE(cut.ok());
        EXPECT_NE(cut.error(), "guard-not-running") << "the guard did answer";
    }
    EXPECT_EQ(failure_of(connection.exchange(status_request())), "guard-not-running");
}

// A guard that takes every connection and lets it go unanswered: it counts the connections.
class DroppingGuard {
public:
    // A negative listener means listening failed. No thread is started then, and the destructor
    // does nothing.
    explicit DroppingGuard(std::uint16_t port)
    {
        std::uint16_t at = port;
        m_listener = test::listen_on_loopback(at);
        if (m_listener < 0)
            return;
        // The loop ends when accept fails. The destructor causes that by shutting the listener
        // down before it joins the thread.
        m_thread = std::thread([this] {
            for (;;) {
                int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                test::read_request_line(fd);
                ++m_taken; // before the close, so the client's failure comes after the count
                ::close(fd);
            }
        });
    }
    ~DroppingGuard()
    {
        if (m_listener < 0)
            return;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    DroppingGuard(DroppingGuard const&) = delete;
    DroppingGuard& operator=(DroppingGuard const&) = delete;

    bool listening() const { return m_listener >= 0; }
    int taken() const { return m_taken; }

private:
    int m_listener { -1 };
    // The count is atomic because the accept thread writes it while the test thread reads it.
    std::atomic<int> m_taken { 0 };
    std::thread m_thread;
};

// A kept connection the guard let go is replaced once, and no more: a guard that drops every
// connection costs one new connection per exchange, never a loop of them.
TEST_F(GuardClient, TheKeptConnectionIsReplacedAtMostOncePerExchange)
{
    std::uint16_t const port = test::unused_port();
    GuardConnection connection(endpoint_at(port));
    {
        LoopbackServer guard(answer("{\"ok\":true,\"data\":{\"seq\":1}}\n"), port);
        ASSERT_TRUE(guard.listening());
        // This exchange opens the kept connection to the first server. That server then goes away,
        // leaving the connection dead.
        ASSERT_EQ(success_of(connection.exchange(status_request())), R"({"seq":1})");
    }
    DroppingGuard dropping(port);
    ASSERT_TRUE(dropping.listening());
    // The dead kept connection fails, and exactly one new connection is tried. The dropping guard
    // counts that one and closes it without an answer.
    EXPECT_FALSE(connection.exchange(status_request()).ok());
    EXPECT_EQ(dropping.taken(), 1) << "the kept connection, then one new one";
    // The connection kept from the last exchange is gone. The single new connection is dropped as
    // well, and nothing retries it, so the count grows by one.
    EXPECT_FALSE(connection.exchange(status_request()).ok());
    EXPECT_EQ(dropping.taken(), 2) << "a new connection is not asked again";
}

json::Value report_request()
{
    json::Value request = json::Value::object();
    request.set("type", "report");
    return request;
}

// The poller's report goes out with its status question, in one write on the kept connection:
// the guard reads the two in order, and only the status answer comes back. A guard that lets
// the connection go gets both again on a new one; one that answers the report and ends leaves
// the status unanswered, never answered by the report's reply.
TEST_F(GuardClient, ARequestSentAheadTravelsWithTheNextExchangeAndItsAnswerIsDropped)
{
    std::uint16_t const port = test::unused_port();
    GuardConnection connection(endpoint_at(port));
    std::vector<std::string> received;
    {
        LoopbackServer guard([&received](int fd) {
            for (std::string_view seq : { "1", "2" }) {
                received.push_back(test::read_request_line(fd));
                // The report's own reply is a refusal, and the exchange still succeeds. Whatever
                // answers the report is thrown away, and only the second reply line is returned.
                test::write_all(fd, "{\"ok\":false,\"error\":\"not this one\"}\n");
                received.push_back(test::read_request_line(fd));
                test::write_all(fd, "{\"ok\":true,\"data\":{\"seq\":" + std::string(seq) + "}}\n");
            }
        }, port);
        ASSERT_TRUE(guard.listening());
        connection.send_with_next(report_request());
        EXPECT_EQ(success_of(connection.exchange(status_request())), R"({"seq":1})");
        connection.send_with_next(report_request());
        EXPECT_EQ(success_of(connection.exchange(status_request())), R"({"seq":2})");
    }
    std::string const report = "{\"type\":\"report\"}\n";
    std::string const status = "{\"since\":5,\"type\":\"status\"}\n";
    EXPECT_EQ(received, (std::vector<std::string> { report, status, report, status }));

    received.clear();
    {
        // The guard restarted: the queued report and the status go out again, in the same order,
        // on the new connection.
        LoopbackServer restarted([&received](int fd) {
            received.push_back(test::read_request_line(fd));
            test::write_all(fd, "{\"ok\":true}\n");
            received.push_back(test::read_request_line(fd));
            test::write_all(fd, "{\"ok\":true,\"data\":{\"seq\":0}}\n");
        }, port);
        ASSERT_TRUE(restarted.listening());
        connection.send_with_next(report_request());
        EXPECT_EQ(success_of(connection.exchange(status_request())), R"({"seq":0})");
    }
    EXPECT_EQ(received, (std::vector<std::string> { report, status }));

    {
        // Only the report is answered, with no line feed, before the close. The status reply never
        // comes, so the exchange reports the guard as down rather than handing over the report's
        // reply.
        LoopbackServer ending([](int fd) {
            test::read_request_line(fd);
            test::read_request_line(fd);
            test::write_all(fd, "{\"ok\":true}");
        }, port);
        ASSERT_TRUE(ending.listening());
        connection.send_with_next(report_request());
        EXPECT_EQ(failure_of(connection.exchange(status_request())), "guard-not-running");
    }
    // Nothing listens: the report waiting for the next exchange is dropped with it.
    connection.send_with_next(report_request());
    EXPECT_EQ(failure_of(connection.exchange(status_request())), "guard-not-running");
}

struct ReplyCase {
    char const* name;
    std::string reply; // bytes the server sends before closing
    bool ok;
    std::string expected; // compact data on success, the text on failure (or a part of it)
};

// This class joins the fixture to the parameter interface, so every reply form runs under the same
// SetUp.
class GuardReplies : public GuardClient, public ::testing::WithParamInterface<ReplyCase> { };

TEST_P(GuardReplies, ReadAsTheEnvelope)
{
    ReplyCase const& c = GetParam();
    LoopbackServer guard(answer(c.reply));
    auto const result = guard_exchange(endpoint_at(guard.port()), status_request());
    if (c.ok) {
        EXPECT_EQ(success_of(result), c.expected);
    } else {
        ASSERT_FALSE(result.ok()) << success_of(result);
        EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
        // For an empty expected text, find would always match, so these cases demand the exact
        // error. The same holds for the default "Something went wrong." and the guard's own
        // sentence, which must be passed through unchanged.
        if (c.expected.empty() || c.expected == "Something went wrong." || c.expected.starts_with("Pick")) {
            EXPECT_EQ(result.error(), c.expected);
        }
    }
}

std::string const long_text(20000, 'x');

// Replies may also be a two-element array of ok then data, as with [true,5] giving 5. A second
// line and anything after it are ignored. Invalid UTF-8 in the reply is expected to read as
// "guard-not-running".
INSTANTIATE_TEST_SUITE_P(Forms, GuardReplies,
    ::testing::Values(
        ReplyCase { "OkAlone", "{\"ok\":true}\n", true, "null" },
        ReplyCase { "OkWithNullData", "{\"ok\":true,\"data\":null}\n", true, "null" },
        ReplyCase { "OkWithDataAndOtherKey", "{\"ok\":true,\"data\":{\"a\":1},\"x\":2}\n", true, "{\"a\":1}" },
        ReplyCase { "CarriageReturnLineFeed", "{\"ok\":true,\"data\":7}\r\n", true, "7" },
        ReplyCase { "SecondLineIgnored", "{\"ok\":true,\"data\":1}\n{\"ok\":false}\nrubbish", true, "1" },
        ReplyCase { "NoLineFeedBeforeClose", "{\"ok\":true,\"data\":\"end\"}", true, "\"end\"" },
        ReplyCase { "LongerThanOneBuffer", "{\"ok\":true,\"data\":\"" + long_text + "\"}\n", true, "\"" + long_text + "\"" },
        ReplyCase { "ArrayForm", "[true,5]\n", true, "5" },
        ReplyCase { "RefusedWithoutText", "{\"ok\":false}\n", false, "Something went wrong." },
        ReplyCase { "RefusedWithNullText", "{\"ok\":false,\"error\":null}\n", false, "Something went wrong." },
        ReplyCase { "RefusedWithEmptyText", "{\"ok\":false,\"error\":\"\"}\n", false, "" },
        ReplyCase { "RefusedWithSentence", "{\"ok\":false,\"error\":\"Pick a time at least 15 minutes from now.\"}\n", false,
            "Pick a time at least 15 minutes from now." },
        ReplyCase { "NoOk", "{\"data\":1}\n", false, "missing field `ok`" },
        ReplyCase { "OkTwice", "{\"ok\":true,\"ok\":true}\n", false, "duplicate field `ok`" },
        ReplyCase { "TrailingCharacters", "{\"ok\":true} x\n", false, "trailing characters" },
        ReplyCase { "EmptyArray", "[]\n", false, "invalid length 0" },
        ReplyCase { "ArrayTooLong", "[true,1,\"x\",2]\n", false, "invalid length 4" },
        ReplyCase { "NotAnEnvelope", "\"ok\"\n", false, "expected struct Reply" },
        ReplyCase { "OkNotABoolean", "{\"ok\":\"yes\"}\n", false, "invalid type: string \"yes\", expected a boolean" },
        ReplyCase { "TextNotAString", "{\"ok\":false,\"error\":5}\n", false, "invalid type: integer `5`, expected a string" },
        ReplyCase { "ArrayOkNotABoolean", "[null,1]\n", false, "invalid type: null, expected a boolean" },
        ReplyCase { "InvalidUtf8", "{\"ok\":true,\"data\":\"\xC3\x28\"}\n", false, "guard-not-running" }),
    [](::testing::TestParamInfo<ReplyCase> const& param) { return std::string(param.param.name); });

TEST_F(GuardClient, AReplyLineBeyondTheCapIsTooLargeToReadNotAGuardThatIsDown)
{
    // Port 0 here is only a start; each block sets the real port of its server.
    GuardEndpoint endpoint = endpoint_at(0);
    endpoint.max_reply_line = 64;
    // The envelope around the text takes 22 bytes, counting the line feed, so 42 letters make
    // exactly 64. One more letter makes 65 and is refused. The cap therefore includes the line
    // feed.
    std::string const fits = "{\"ok\":true,\"data\":\"" + std::string(64 - 22, 'a') + "\"}\n";
    ASSERT_EQ(fits.size(), 64u);
    {
        LoopbackServer guard(answer(fits));
        endpoint.port = guard.port();
        EXPECT_TRUE(guard_exchange(endpoint, status_request()).ok());
    }
    {
        LoopbackServer guard(answer("{\"ok\":true,\"data\":\"" + std::string(64 - 21, 'a') + "\"}\n"));
        endpoint.port = guard.port();
        EXPECT_EQ(failure_of(guard_exchange(endpoint, status_request())), k_reply_too_large);
    }
}

TEST_F(GuardClient, EndlessReplyStopsAtSixteenMebibytes)
{
    // A peer that streams without a line feed must not make the app grow without bound.
    LoopbackServer guard([](int fd) {
        test::read_request_line(fd);
        // Seventeen 1 MiB blocks with no line feed pass the 16 MiB default. The server then keeps
        // the socket open until the client closes, so the cap and not an end of input stops the
        // read.
        std::string const block(1 << 20, 'x');
        for (int i = 0; i < 17; ++i)
            test::write_all(fd, block);
        test::wait_for_close(fd);
    });
    GuardEndpoint endpoint = endpoint_at(guard.port());
    EXPECT_EQ(endpoint.max_reply_line, std::size_t { 16 } << 20);
    EXPECT_EQ(failure_of(guard_exchange(endpoint, status_request())), "Dorv Guard's answer was too large to read.");
}

// This process's resident memory, in bytes.
std::size_t resident_bytes()
{
    // The second field of statm is the resident size in pages, which is then multiplied by the
    // page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(GuardClient, MemoryGoesBackAfterABurstOfLargeReplies)
{
    // 10 MB status answers, read and let go one after another, as the poller's passes do.
    std::string reply = "{\"ok\":true,\"data\":{\"seq\":1,\"snapshot\":{\"sealed\":[";
    // Each element adds 108 or 109 bytes, so 100000 of them come to about 10.9 MB. That is past
    // the 10 MiB asserted below.
    for (int i = 0; i < 100000; ++i)
        reply += (i == 0 ? "\"" : ",\"") + std::string(106, static_cast<char>('a' + i % 26)) + "\"";
    reply += "]}}}\n";
    ASSERT_GT(reply.size(), std::size_t { 10 } << 20);
    // On a thread of their own, as the poller's and the page commands' exchanges are.
    auto exchange = [&] {
        bool ok = false;
        std::thread([&] {
            LoopbackServer guard(answer(reply));
            ok = guard_exchange(endpoint_at(guard.port()), status_request()).ok();
        }).join();
        return ok;
    };
    // As the app sets its allocator at start.
    return_freed_memory_promptly();
    std::size_t const before = resident_bytes();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(exchange());
    // The poller's next pass after the burst.
    release_memory_after_large_replies();
    std::size_t const after = resident_bytes();
    // After four large replies and the release call, resident memory must stay within 8 MiB of
    // where it began.
    EXPECT_LT(after, before + (std::size_t { 8 } << 20)) << "before " << (before >> 20) << " MB, after " << (after >> 20) << " MB";
}

}
}
