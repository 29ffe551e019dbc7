/*
 * Exercises the request server over loopback sockets, where each request is one JSON line and each
 * reply is one line. The fixture enters a private network and starts the listeners with a
 * FakeDispatcher handler. Each test connects a Client that writes raw bytes and reads reply lines
 * through a buffered reader. The tests cover pipelining and order, trimming of white space, the
 * cut at 65536 bytes, and bad-request replies that keep the connection open. They also cover
 * invalid UTF-8, a cut inside a character and HTTP-looking lines, all of which close the
 * connection with no reply. The last test drives serve_requests directly on its own listener to
 * show that 64 connections are served at once.
 */
#include "guard/request_server.h"

#include "core/json/json.h"
#include "guard/listeners.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace dorv {
namespace {

using namespace std::chrono_literals;

// Answers a status request with its `since` (in an object whose keys come out sorted) and
// counts what it was given. Shared with the server's threads, which outlive the test.
struct FakeDispatcher {
    // Counts every request that reaches the handler, whatever its type. Tests compare it to show
    // that unreadable lines and closed connections never reach the dispatcher.
    std::atomic<int> calls { 0 };

    // The lambda holds the shared_ptr by value, so the dispatcher stays alive for as long as any
    // server thread still holds the handler.
    static RequestHandler handler(std::shared_ptr<FakeDispatcher> self)
    {
        return [self](Request const& request) {
            ++self->calls;
            if (auto const* status = std::get_if<request::Status>(&request)) {
                // tag is set before since, yet replies read {"since":…,"tag":"status"} because
                // object keys are written sorted.
                auto data = json::Value::object();
                data.set("tag", "status");
                data.set("since", status->since);
                return Reply::success(std::move(data));
            }
            // Any other request type, such as apps, gets a bare success, written as {"ok":true}.
            return Reply::success();
        };
    }
};

struct Client {
    platform::Socket socket;
    // Declared after socket, so it is built after socket has taken ownership and socket.fd() is
    // already valid.
    platform::BufferedReader reader;

    explicit Client(platform::Socket s)
        : socket(std::move(s))
        , reader(socket.fd())
    {
        // Without a timeout, a server that never answers would hang line() forever; with it, the
        // read fails and the test reports it.
        EXPECT_TRUE(socket.set_read_timeout(10s));
    }

    void send(std::string_view bytes) { ASSERT_TRUE(socket.write_all(bytes)); }
    // Closes only the writing half, so the server sees end of input while replies can still be
    // read.
    void finish_sending() { ::shutdown(socket.fd(), SHUT_WR); }

    // The next reply line without its line feed; "<closed>" when the server closed (or reset,
    // having left bytes unread) instead.
    std::string line()
    {
        std::string text;
        auto const read = reader.read_line(text);
        // A Failed read that did return some text falls through, so a reply cut off mid-line is
        // reported instead of being taken as a close.
        if (read.status == platform::ReadStatus::Closed || (read.status == platform::ReadStatus::Failed && text.empty()))
            return "<closed>";
        EXPECT_TRUE(read.ok()) << read.error;
        // A reply without a line feed is flagged but still returned, so the comparison in the test
        // also shows what arrived.
        EXPECT_TRUE(text.ends_with('\n')) << text;
        if (text.ends_with('\n'))
            text.pop_back();
        return text;
    }
};

class RequestServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside the helper only returns from the helper, so SetUp checks for it
        // here before starting listeners.
        test::enter_private_network();
        ASSERT_FALSE(HasFatalFailure());
        // Listeners go on the fixed k_request_port, which is where connect() reaches them.
        auto started = start_listeners(FakeDispatcher::handler(m_dispatcher));
        ASSERT_TRUE(started) << started.error();
    }

    static Client connect()
    {
        // The 2-second limit makes a missing listener fail quickly rather than stall the test.
        auto socket = platform::connect_loopback(k_request_port, 2s);
        EXPECT_TRUE(socket) << socket.error();
        return Client(std::move(*socket));
    }

    int calls() const { return m_dispatcher->calls; }

private:
    std::shared_ptr<FakeDispatcher> m_dispatcher = std::make_shared<FakeDispatcher>();
};

// Builds the reply to an unreadable line. The message is inserted verbatim, so it must not contain
// characters that would need escaping.
std::string bad(std::string_view text) { return R"({"ok":false,"error":"bad request: )" + std::string(text) + R"("})"; }

TEST(LineText, Utf8AndUnicodeTrimming)
{
    EXPECT_TRUE(is_valid_utf8("plain é € 𝄞"));
    // Each of these byte strings must be rejected on its own.
    for (std::string_view bad_bytes : { "\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80" })
        EXPECT_FALSE(is_valid_utf8(bad_bytes)) << ::testing::PrintToString(std::string(bad_bytes));

    // Tab, CR, LF, VT, FF, next line, no-break space, ideographic space, line separator.
    EXPECT_EQ(trim_white_space("\t\r\n\v\f \xc2\x85\xc2\xa0{\"a\" : 1}\xe3\x80\x80\xe2\x80\xa8\r\n"), "{\"a\" : 1}");
    // A line made only of white space trims to the empty string.
    EXPECT_EQ(trim_white_space(" \r\n"), "");
    // Only the trailing run is removed; the leading x and the inner space and no-break space stay.
    EXPECT_EQ(trim_white_space_end("x \xc2\xa0y\xc2\xa0\n"), "x \xc2\xa0y");
    // A zero-width space is not white space.
    EXPECT_EQ(trim_white_space("\xe2\x80\x8b"), "\xe2\x80\x8b");
}

TEST(LineText, HttpLinesAreRecognised)
{
    // Both request lines (method, target, version) and header lines count as HTTP. Header names
    // may be in any case and may have space or none around the colon.
    for (std::string_view line : { "POST / HTTP/1.1", "GET /link?x=1 HTTP/1.0", "OPTIONS * HTTP/1.1", "PRI * HTTP/2.0",
             "Host: 127.0.0.1:47913", "Origin: https://example.com", "content-type: text/plain", "Content-Length:5",
             "Sec-Fetch-Mode : no-cors" })
        EXPECT_TRUE(looks_like_http(line)) << line;
    // JSON values, a JSON string that merely contains a header, and request lines lacking a target
    // or a version are not HTTP.
    for (std::string_view line : { "", R"({"type":"status","since":0})", R"(["status",1])", "null", "true", "5",
             R"("Host: x")", "hello", "POST /", "GET HTTP/1.1", "{\"Host\": 1}" })
        EXPECT_FALSE(looks_like_http(line)) << line;
}

TEST_F(RequestServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    Client client = connect();
    // All three requests go in one write. The second has its keys in the other order and the third
    // uses the array form, yet all three read as the same status request.
    client.send("{\"type\":\"status\",\"since\":1}\n{\"since\":2,\"type\":\"status\"}\n[\"status\",3]\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":1,"tag":"status"}})");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":2,"tag":"status"}})");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":3,"tag":"status"}})");
    client.send("{\"type\":\"apps\"}\n");
    EXPECT_EQ(client.line(), R"({"ok":true})");
    // Four calls: the three status lines and the apps line.
    EXPECT_EQ(calls(), 4);
}

// Expected text of FakeDispatcher's answer to a status request with the given since.
std::string status_reply(int since) { return R"({"ok":true,"data":{"since":)" + std::to_string(since) + R"(,"tag":"status"}})"; }

// Replies to lines that arrive together go out together, but never wait for a line that is
// still coming in.
TEST_F(RequestServerTest, RepliesDoNotWaitForAnUnfinishedLine)
{
    Client client = connect();
    // The third line is left unfinished. If the first two replies waited for it, line() would time
    // out after 10 seconds.
    client.send("{\"type\":\"status\",\"since\":1}\n{\"type\":\"status\",\"since\":2}\n{\"type\":\"status\",");
    EXPECT_EQ(client.line(), status_reply(1));
    EXPECT_EQ(client.line(), status_reply(2));
    client.send("\"since\":3}\n");
    EXPECT_EQ(client.line(), status_reply(3));
}

// Far more requests than one read or one batch of replies holds, written while the replies
// are read.
TEST_F(RequestServerTest, TwentyThousandPipelinedRequestsAreAllAnsweredInOrder)
{
    constexpr int k_requests = 20000;
    Client client = connect();
    std::string requests;
    for (int i = 0; i < k_requests; ++i)
        requests += "{\"type\":\"status\",\"since\":" + std::to_string(i) + "}\n";
    // Writing on another thread lets replies be read while requests still go out. Writing
    // everything first could fill the socket buffers in both directions and stall both ends.
    std::thread writer([&] { EXPECT_TRUE(client.socket.write_all(requests)); });
    int answered = 0;
    // Stops at the first reply that is wrong or out of order, so answered counts only correct
    // replies in sequence.
    while (answered < k_requests && client.line() == status_reply(answered))
        ++answered;
    writer.join();
    EXPECT_EQ(answered, k_requests);
    EXPECT_EQ(calls(), k_requests);
}

TEST_F(RequestServerTest, LineEndingsAndUnicodeSpaceAroundTheRequest)
{
    Client client = connect();
    // The carriage return before the line feed is trimmed as white space.
    client.send("{\"type\":\"status\",\"since\":7}\r\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":7,"tag":"status"}})");
    // Unicode spaces on both sides of the request are trimmed as well as the plain space and tab.
    client.send("\xc2\xa0 \t{\"type\":\"status\",\"since\":8}\xe2\x80\x83\r\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":8,"tag":"status"}})");
}

TEST_F(RequestServerTest, LastLineWithoutLineFeedIsAnsweredThenClosed)
{
    Client client = connect();
    // The second request has no line feed. Once the client stops sending, the server takes end of
    // input as the end of that line, answers it, and then closes.
    client.send("{\"type\":\"status\",\"since\":1}\n{\"type\":\"status\",\"since\":2}");
    client.finish_sending();
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":1,"tag":"status"}})");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":2,"tag":"status"}})");
    EXPECT_EQ(client.line(), "<closed>");
}

TEST_F(RequestServerTest, UnreadableLinesGetBadRequestAndTheConnectionGoesOn)
{
    struct Case {
        std::string line;
        std::string reply;
    };
    // Empty and blank lines trim to nothing and are reported as end of input at column 0. Trailing
    // text, a missing field, a wrongly cased type, a negative since and a null are all refused
    // before dispatch, each with its own message.
    std::vector<Case> const cases {
        { "", bad("EOF while parsing a value at line 1 column 0") },
        { " \t \r", bad("EOF while parsing a value at line 1 column 0") },
        { R"({"type":"status","since":1} x)", bad("trailing characters at line 1 column 29") },
        { R"({"type":"status"})", bad("missing field `since`") },
        { R"({"type":"Status","since":1})", bad("unknown variant `Status`, expected one of `status`, `report`, `open`, `end`, `startAway`, `endAway`, `add`, `remove`, `setLevel`, `setPrefs`, `setup`, `addSite`, `removeSite`, `cancelSiteRemove`, `lock`, `unlock`, `addWindow`, `removeWindow`, `cancelRemove`, `apps`, `sync` at line 1 column 16") },
        { R"({"type":"status","since":-1})", bad("invalid value: integer `-1`, expected u64") },
        { "null", bad("invalid type: null, expected internally tagged enum Request at line 1 column 4") },
    };
    Client client = connect();
    for (auto const& c : cases) {
        client.send(c.line + "\n");
        EXPECT_EQ(client.line(), c.reply) << c.line;
    }
    client.send("{\"type\":\"status\",\"since\":9}\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":9,"tag":"status"}})");
    // Only the final status line reached the handler.
    EXPECT_EQ(calls(), 1);
}

TEST_F(RequestServerTest, LongLinesAreCutAfter65536Bytes)
{
    Client client = connect();
    // 65535 bytes and the line feed still make one line.
    std::string fits = R"({"type":"status","since":4,"pad":")";
    // The prefix, the run of 'a' and the two closing bytes add up to exactly 65535; with the line
    // feed that makes 65536 bytes.
    fits += std::string(65535 - fits.size() - 2, 'a') + "\"}";
    ASSERT_EQ(fits.size(), 65535u);
    client.send(fits + "\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":4,"tag":"status"}})");

    // 70,000 bytes: the first 65536 are one (unfinished) request, the rest the next line.
    std::string longer = R"({"type":"status","since":5,"pad":")";
    longer += std::string(70000 - longer.size() - 2, 'a') + "\"}";
    client.send(longer + "\n");
    // The first 65536 bytes end inside the pad string, so that part fails as an unterminated
    // string at column 65536.
    EXPECT_EQ(client.line(), bad("EOF while parsing a string at line 1 column 65536"));
    // The remaining 70000 − 65536 = 4464 bytes begin with 'a', so the next line fails at its first
    // column.
    EXPECT_EQ(client.line(), bad("expected value at line 1 column 1"));
    client.send("{\"type\":\"status\",\"since\":6}\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":6,"tag":"status"}})");
    // Two calls: since 4 and since 6. Neither half of the long line was dispatched.
    EXPECT_EQ(calls(), 2);
}

TEST_F(RequestServerTest, CutInsideACharacterClosesTheConnection)
{
    Client client = connect();
    // "é" (two bytes) straddles the cut at byte 65536.
    std::string line = R"({"type":"status","since":1,"pad":")";
    // The prefix plus the run of 'a' fill 65535 bytes, so the two-byte é takes bytes 65536 and
    // 65537. The cut keeps only its first byte.
    line += std::string(65535 - line.size(), 'a') + "\xc3\xa9\"}\n";
    client.send(line);
    EXPECT_EQ(client.line(), "<closed>");
    // The connection closes before anything is dispatched, and the cut line gets no reply either.
    EXPECT_EQ(calls(), 0);
}

TEST_F(RequestServerTest, InvalidUtf8ClosesWithoutAReply)
{
    Client client = connect();
    // The second line holds a byte that is not valid UTF-8. The first line is answered, then the
    // connection closes, so the third line is never answered.
    client.send("{\"type\":\"status\",\"since\":1}\n{\"type\":\"status\",\"since\":2,\"x\":\"\xff\"}\n{\"type\":\"status\",\"since\":3}\n");
    EXPECT_EQ(client.line(), R"({"ok":true,"data":{"since":1,"tag":"status"}})");
    EXPECT_EQ(client.line(), "<closed>");
    EXPECT_EQ(calls(), 1);
}

TEST_F(RequestServerTest, HttpRequestsGetNothingAndChangeNothing)
{
    // In the form post, the body after the headers is a valid setLevel request. It must never
    // reach the handler, because the first HTTP line ends the connection.
    std::vector<std::string> const attempts {
        // A page's cross-site form post: the body is a valid request.
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:47913\r\nOrigin: https://example.com\r\nContent-Type: text/plain\r\n"
        "Content-Length: 38\r\n\r\n{\"type\":\"setLevel\",\"level\":\"gentle\"}\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:47913\r\nUpgrade: websocket\r\n\r\n",
        // A header after a real request line ends the connection at once as well.
        "{\"type\":\"status\",\"since\":1}\nOrigin: https://example.com\n{\"type\":\"apps\"}\n",
    };
    for (auto const& attempt : attempts) {
        Client client = connect();
        client.send(attempt);
        std::string line = client.line();
        // Only the third attempt starts with a real request; its reply is skipped before expecting
        // the close.
        if (line.starts_with("{\"ok\":true,\"data\":{\"since\":1"))
            line = client.line();
        EXPECT_EQ(line, "<closed>") << attempt;
    }
    // The Origin header ends the third connection, so its apps line is never dispatched.
    EXPECT_EQ(calls(), 1); // only the real status request
}

TEST_F(RequestServerTest, SixtyFourConnectionsAreServedAtOnce)
{
    constexpr int k_clients = 64;
    // Every request waits until all 64 are inside the handler: only concurrent connection
    // threads get there.
    struct Gate {
        std::mutex mutex;
        std::condition_variable all_in;
        int inside = 0;
        std::atomic<bool> timed_out { false };
    };
    auto gate = std::make_shared<Gate>();
    auto handler = [gate](Request const& request) {
        std::unique_lock lock(gate->mutex);
        if (++gate->inside == k_clients)
            gate->all_in.notify_all();
        // wait_for with a predicate returns false only if the predicate is still false when the 20
        // seconds run out.
        if (!gate->all_in.wait_for(lock, 20s, [&] { return gate->inside >= k_clients; }))
            gate->timed_out = true;
        // The data is the bare since number, so each client's reply carries its own index.
        return Reply::success(json::Value(std::get<request::Status>(request).since));
    };
    // Port 0 takes any free port, leaving the fixture's listeners on k_request_port untouched.
    auto listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    std::uint16_t const port = listener->port();
    ASSERT_TRUE(platform::start_detached_thread(platform::k_worker_stack_bytes,
        [l = std::make_shared<platform::Listener>(std::move(*listener)), handler] { serve_requests(std::move(*l), handler); }));

    std::vector<Client> clients;
    clients.reserve(k_clients);
    for (int i = 0; i < k_clients; ++i) {
        auto socket = platform::connect_loopback(port, 2s);
        ASSERT_TRUE(socket) << socket.error();
        clients.emplace_back(std::move(*socket));
        // Each client sends before the next one connects. No reply can come until all 64 handler
        // calls are inside the gate.
        clients.back().send("{\"type\":\"status\",\"since\":" + std::to_string(i) + "}\n");
    }
    for (int i = 0; i < k_clients; ++i)
        EXPECT_EQ(clients[i].line(), "{\"ok\":true,\"data\":" + std::to_string(i) + "}");
    EXPECT_FALSE(gate->timed_out);
}

}
}
