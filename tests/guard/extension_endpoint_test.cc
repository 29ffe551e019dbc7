/*
 * Exercises the local HTTP endpoint that an extension uses to link, by sending raw bytes over
 * fresh loopback connections and comparing every byte of the answer with responses built by the
 * helpers. Each fixture test enters a private network, listens on the fixed extension port and
 * serves it from a detached thread. The handler records the tag of every request it gets, so
 * seen() shows which requests got past origin checks, routing, length parsing and body parsing.
 * The last tests call handle_extension_request directly over a socket pair with a one-second
 * budget, and check how accepted origins come from the environment setting and reach
 * start_listeners.
 */
#include "guard/extension_endpoint.h"

#include "core/json/json.h"
#include "guard/listeners.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace dorv {
namespace {

using namespace std::chrono_literals;

// Both origins are accepted by the fixture's endpoint; k_good is the one tests send, so it is the
// value echoed in Access-Control-Allow-Origin.
constexpr std::string_view k_good = "chrome-extension://goodgoodgoodgoodgoodgoodgoodgood";
constexpr std::string_view k_other = "chrome-extension://otherotherotherotherotherotherot";

// The response the endpoint must give, built here field by field.
std::string response(std::string_view status, std::string_view origin, std::string_view body)
{
    // Tests compare whole responses with EXPECT_EQ, so the header order and the CRLF endings here
    // must match the endpoint's exactly.
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    // An empty origin drops the Allow-Origin header entirely, which is how forbidden() differs
    // from every other reply.
    if (!origin.empty())
        out += "Access-Control-Allow-Origin: " + std::string(origin) + "\r\n";
    // Content-Length is the body's size in bytes: 0 for a preflight reply, 11 for {"ok":true}.
    out += "Access-Control-Allow-Methods: POST\r\nAccess-Control-Allow-Headers: content-type\r\n"
           "Content-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
    return out;
}

// forbidden is the only builder with no Allow-Origin header; not_here and ok_reply echo k_good
// because the origin check passed before routing failed or succeeded.
std::string forbidden() { return response("403 Forbidden", "", R"({"ok":false,"error":"Only the Dorv extension can link."})"); }
std::string not_here() { return response("404 Not Found", k_good, R"({"ok":false,"error":"not here"})"); }
std::string ok_reply(std::string_view reply) { return response("200 OK", k_good, reply); }
// A body that can't be read still gets HTTP 200; the failure shows only as ok false, with the
// parser's message after "bad request: ".
std::string bad_request(std::string_view text) { return ok_reply(R"({"ok":false,"error":"bad request: )" + std::string(text) + R"("})"); }

// The Content-Length is computed from the body, so callers only vary the body and origin. An empty
// origin still sends an "Origin:" line, just with no value.
std::string post(std::string_view body, std::string_view origin = k_good)
{
    return "POST /link HTTP/1.1\r\nHost: 127.0.0.1:47914\r\nOrigin: " + std::string(origin)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Each test gets its own endpoint on the same port, started fresh in SetUp.
class ExtensionEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port is fixed, so listening first needs the private network;
        // ASSERT_FALSE(HasFatalFailure()) ends SetUp if that helper's own assertion failed.
        test::enter_private_network();
        ASSERT_FALSE(HasFatalFailure());
        auto listener = platform::listen_loopback(k_extension_port);
        ASSERT_TRUE(listener) << listener.error();
        // The listener goes behind a shared_ptr so the thread's lambda stays copyable while
        // serve_extension still receives it by move.
        auto shared = std::make_shared<platform::Listener>(std::move(*listener));
        // The endpoint's threads may outlive the test: they share what they record.
        RequestHandler handler = [record = m_record](Request const& request) {
            {
                // The handler runs on the endpoint's threads while the test reads through seen(),
                // so both sides take this mutex.
                std::lock_guard lock(record->mutex);
                record->seen.push_back(std::string(request_tag(request)));
            }
            // Sync replies echo day and bank_delta_ms as data, letting a test check that those
            // fields were parsed and dispatched, e.g. -60000 comes back as "bankMs":-60000.
            if (auto const* sync = std::get_if<request::Sync>(&request)) {
                auto data = json::Value::object();
                data.set("day", sync->day);
                data.set("bankMs", sync->bank_delta_ms);
                return Reply::success(std::move(data));
            }
            // Only an AddSite for refused.example yields an error reply; every other request
            // succeeds with no data, giving {"ok":true}.
            if (auto const* add = std::get_if<request::AddSite>(&request); add && add->site == "refused.example")
                return error_reply("No.");
            return Reply::success();
        };
        // k_good is placed after another origin, so a match must look past the first entry of the
        // list.
        std::vector<std::string> origins { std::string(k_other), std::string(k_good) };
        // The thread is detached and never joined: the endpoint keeps serving after the test body
        // ends, which is why the record is shared.
        ASSERT_TRUE(platform::start_detached_thread(platform::k_worker_stack_bytes,
            [shared, handler, origins] { serve_extension(std::move(*shared), handler, origins); }));
    }

    // Sends `request` on a new connection and returns every byte of the response until the
    // endpoint closes the connection.
    static std::string exchange(std::string_view request, bool finish_sending = false)
    {
        auto socket = platform::connect_loopback(k_extension_port, 2s);
        EXPECT_TRUE(socket) << socket.error();
        if (!socket)
            return "<no connection>";
        // The 20-second read time-out bounds a hung exchange; read_to_end then returns the bytes
        // so far plus "<timeout>" instead of blocking forever.
        EXPECT_TRUE(socket->set_read_timeout(20s));
        EXPECT_TRUE(socket->write_all(request));
        // Half-closing the write side gives the endpoint end of file, so an incomplete request
        // ends at once rather than at the endpoint's own time-out.
        if (finish_sending)
            ::shutdown(socket->fd(), SHUT_WR);
        return read_to_end(*socket);
    }

    // Collects the response until the connection ends, returning what came so far if the read
    // fails, or with "<timeout>" added on a time-out.
    static std::string read_to_end(platform::Socket& socket)
    {
        std::string all;
        char chunk[4096];
        platform::BufferedReader reader(socket.fd());
        for (;;) {
            // Each successful one-byte read appends exactly one character, so the text returned is
            // the exact byte stream up to the close.
            auto const read = reader.read_exact(chunk, 1);
            if (read.status == platform::ReadStatus::TimedOut)
                return all + "<timeout>";
            // A reset after the response (the endpoint left bytes unread) ends it as well.
            if (!read.ok())
                return all;
            all += chunk[0];
        }
    }

    // Returns a copy taken under the lock, so the caller can compare it while the endpoint keeps
    // recording.
    std::vector<std::string> seen()
    {
        std::lock_guard lock(m_record->mutex);
        return m_record->seen;
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<std::string> seen;
    };
    // The handler captures this pointer by value, keeping Record alive even if the endpoint thread
    // calls the handler after the fixture is destroyed.
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

TEST_F(ExtensionEndpointTest, PreflightIsAnsweredByteForByte)
{
    std::string const expected = "HTTP/1.1 204 No Content\r\n"
                                 "Access-Control-Allow-Origin: chrome-extension://goodgoodgoodgoodgoodgoodgoodgood\r\n"
                                 "Access-Control-Allow-Methods: POST\r\n"
                                 "Access-Control-Allow-Headers: content-type\r\n"
                                 "Content-Type: application/json\r\n"
                                 "Content-Length: 0\r\n"
                                 "Connection: close\r\n"
                                 "\r\n";
    // OPTIONS is answered the same way on any path, query included; only the origin decides, and
    // the handler is never called.
    for (std::string_view path : { "/link", "/anything?at=all" }) {
        EXPECT_EQ(exchange("OPTIONS " + std::string(path) + " HTTP/1.1\r\nOrigin: " + std::string(k_good)
                      + "\r\nAccess-Control-Request-Method: POST\r\n\r\n"),
            expected);
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(ExtensionEndpointTest, OtherOriginsAreForbidden)
{
    std::string const body = R"({"type":"addSite","list":"work","site":"a.example"})";
    // The origin must match exactly: a missing or empty origin, another site, upper case or a
    // trailing slash are each refused with 403, for POST and OPTIONS alike.
    std::vector<std::string> const requests {
        "POST /link HTTP/1.1\r\nContent-Length: 51\r\n\r\n" + body, // no origin
        post(body, ""),
        post(body, "https://example.com"),
        post(body, "CHROME-EXTENSION://goodgoodgoodgoodgoodgoodgoodgood"),
        post(body, std::string(k_good) + "/"),
        "OPTIONS /link HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n",
        "OPTIONS /link HTTP/1.1\r\n\r\n",
        // The blank line first: no method, and the origin after it is never read.
        "\r\nOPTIONS /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\n\r\n",
    };
    for (auto const& request : requests)
        EXPECT_EQ(exchange(request), forbidden()) << request;
    EXPECT_TRUE(seen().empty());
}

TEST_F(ExtensionEndpointTest, OnlyPostToLinkIsServed)
{
    std::string const body = R"({"type":"addSite","list":"work","site":"a.example"})";
    std::string const head_end = "\r\nOrigin: " + std::string(k_good) + "\r\nContent-Length: 51\r\n\r\n" + body;
    // Matching is exact: method case, path, query and trailing slash all count, and a bare "POST"
    // has no path. These pass the origin check, so the 404 carries the Allow-Origin header.
    for (std::string_view line : { "GET /link HTTP/1.1", "post /link HTTP/1.1", "POST /link?x=1 HTTP/1.1",
             "POST /link/ HTTP/1.1", "POST /Link HTTP/1.1", "POST / HTTP/1.1", "PUT /link HTTP/1.1", "POST" })
        EXPECT_EQ(exchange(std::string(line) + head_end), not_here()) << line;

    // The largest body allowed is served; one byte more is refused unread.
    std::string big = R"({"type":"addSite","list":"work","site":"big.example"})";
    // Pads with spaces, which the JSON parser skips, up to exactly 262144 bytes: the largest body
    // that is still read and dispatched.
    big += std::string(262144 - big.size(), ' ');
    EXPECT_EQ(exchange(post(big)), ok_reply(R"({"ok":true})"));
    // Only the head is sent, yet a 404 comes back, so a length of 262145 is refused before any
    // body is read.
    EXPECT_EQ(exchange("POST /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\nContent-Length: 262145\r\n\r\n"), not_here());
    // Of all the requests above, only the 262144-byte body reached the handler.
    EXPECT_EQ(seen(), std::vector<std::string> { "addSite" });
}

TEST_F(ExtensionEndpointTest, AddSiteAndSyncReachTheDispatcher)
{
    EXPECT_EQ(exchange(post(R"({"type":"addSite","list":"sealed","site":"video.example"})")), ok_reply(R"({"ok":true})"));
    EXPECT_EQ(exchange(post(R"({"type":"addSite","list":"sealed","site":"refused.example"})")), ok_reply(R"({"ok":false,"error":"No."})"));
    // pocketDeltaMs is accepted alongside the others; the handler's echo shows the negative bank
    // delta kept its sign.
    EXPECT_EQ(exchange(post(R"({"type":"sync","bankDeltaMs":-60000,"pocketDeltaMs":0,"day":"2025-03-01"})")),
        ok_reply(R"({"ok":true,"data":{"bankMs":-60000,"day":"2025-03-01"}})"));
    EXPECT_EQ(seen(), (std::vector<std::string> { "addSite", "addSite", "sync" }));
}

TEST_F(ExtensionEndpointTest, OtherRequestsAndUnreadableBodies)
{
    // These request types are refused before dispatch: seen() stays empty for them, and for the
    // unreadable bodies below.
    std::string const refusal = R"({"ok":false,"error":"The extension can only sync and add sites. The rest is in the Dorv app."})";
    EXPECT_EQ(exchange(post(R"({"type":"status","since":0})")), ok_reply(refusal));
    EXPECT_EQ(exchange(post(R"({"type":"apps"})")), ok_reply(refusal));
    EXPECT_EQ(exchange(post(R"({"type":"setLevel","level":"gentle"})")), ok_reply(refusal));

    // No content length: no body.
    EXPECT_EQ(exchange("POST /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\n\r\n{\"type\":\"apps\"}"),
        bad_request("EOF while parsing a value at line 1 column 0"));
    // Positions count lines inside the body.
    EXPECT_EQ(exchange(post("{\"type\":\"status\",\n\"since\":1}\n x")), bad_request("trailing characters at line 3 column 2"));
    // A sync without bankDeltaMs fails parsing, so a required field is checked before the handler
    // is reached.
    EXPECT_EQ(exchange(post(R"({"type":"sync","day":"2025-03-01"})")), bad_request("missing field `bankDeltaMs`"));
    EXPECT_TRUE(seen().empty());
}

TEST_F(ExtensionEndpointTest, ContentLengthForms)
{
    std::string const body = R"({"type":"addSite","list":"work","site":"a.example"})"; // 51 bytes
    auto with_length = [&](std::string_view value) {
        return "POST /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\nContent-Length: " + std::string(value) + "\r\n\r\n" + body;
    };
    // A leading plus and blanks around the number are accepted as length 51.
    EXPECT_EQ(exchange(with_length("+51")), ok_reply(R"({"ok":true})"));
    EXPECT_EQ(exchange(with_length("  51  ")), ok_reply(R"({"ok":true})"));
    // Each value that isn't a plain non-negative number, including one too large to hold, counts
    // as length 0. The body is then left unread and parsing the empty body fails.
    for (std::string_view zero : { "5l", "-51", "+", "", "++51", "99999999999999999999999" })
        EXPECT_EQ(exchange(with_length(zero)), bad_request("EOF while parsing a value at line 1 column 0")) << zero;
    // The last of repeated headers counts.
    EXPECT_EQ(exchange("POST /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\nContent-Length: 3\r\ncontent-length: 51\r\n\r\n" + body),
        ok_reply(R"({"ok":true})"));
    // Three dispatches: "+51", "  51  " and the repeated header; none of the malformed lengths
    // reached the handler.
    EXPECT_EQ(seen(), (std::vector<std::string> { "addSite", "addSite", "addSite" }));
}

TEST_F(ExtensionEndpointTest, HeaderNamesInAnyCaseWithBlanks)
{
    // Header names match in any case, blanks around the colon and after the value are trimmed, and
    // the last Origin line wins over earlier ones.
    std::string const expected_options = response("204 No Content", k_good, "");
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\nORIGIN :   " + std::string(k_good) + "  \r\n\r\n"), expected_options);
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\nOrigin: https://example.com\r\noRiGiN: " + std::string(k_good) + "\r\n\r\n"), expected_options);
    // The last Origin counts even when an earlier one was good, so a good origin followed by
    // another is forbidden.
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\nOrigin: https://example.com\r\n\r\n"), forbidden());
    // Plain line feeds end lines as well; blank-only lines before the request line are skipped.
    EXPECT_EQ(exchange("  \n\t\r\nOPTIONS /link HTTP/1.1\nOrigin: " + std::string(k_good) + "\n\n"), expected_options);
}

TEST_F(ExtensionEndpointTest, LongHeaderLinesAreReadInPieces)
{
    std::string const origin = "Origin: " + std::string(k_good) + "\r\n";
    // 8192 bytes before the line ending: the remaining "\r\n" is taken as the end of the head,
    // so the origin after it is never read.
    std::string const exact = "X-Pad: " + std::string(8192 - 7, 'a');
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\n" + exact + "\r\n" + origin + "\r\n"), forbidden());
    // A longer line's pieces are lines of their own (without a colon, ignored).
    std::string const longer = "X-Pad: " + std::string(20000, 'a');
    // Here the line is split into pieces, but the Origin line after it is still read whole, so the
    // preflight succeeds.
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\n" + longer + "\r\n" + origin + "\r\n"), response("204 No Content", k_good, ""));
    // A cut inside a character: no response at all.
    std::string const split = "X-Pad: " + std::string(8192 - 8, 'a') + "\xc3\xa9";
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\n" + split + "\r\n" + origin + "\r\n"), "");
}

TEST_F(ExtensionEndpointTest, BrokenRequestsGetNoResponse)
{
    std::string const good_origin = "Origin: " + std::string(k_good) + "\r\n";
    // The write side is closed before a blank line ends the head, so the endpoint sees end of file
    // and sends nothing.
    EXPECT_EQ(exchange("POST /link HTTP/1.1\r\n" + good_origin, true), ""); // no blank line
    // The body stops at 7 of the 20 declared bytes before end of file, so nothing is dispatched or
    // answered.
    EXPECT_EQ(exchange("POST /link HTTP/1.1\r\n" + good_origin + "Content-Length: 20\r\n\r\n{\"type\"", true), "");
    // A header value holding a byte that isn't valid text makes the read fail with no response,
    // even without a half-close.
    EXPECT_EQ(exchange("POST /link HTTP/1.1\r\n" + good_origin + "X-Bad: \xff\r\n\r\n"), "");
    EXPECT_TRUE(seen().empty());
}

TEST_F(ExtensionEndpointTest, OneResponsePerConnection)
{
    std::string const body = R"({"type":"addSite","list":"work","site":"a.example"})";
    // Two requests on one connection get a single response, and the second is never dispatched.
    EXPECT_EQ(exchange(post(body) + post(body)), ok_reply(R"({"ok":true})"));
    EXPECT_EQ(seen(), std::vector<std::string> { "addSite" });
}

TEST_F(ExtensionEndpointTest, SilentClientIsDroppedWhileOthersAreServed)
{
    // This client sends only a request line and then stays silent, holding its connection open.
    auto silent = platform::connect_loopback(k_extension_port, 2s);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent->set_read_timeout(20s));
    ASSERT_TRUE(silent->write_all("POST /link HTTP/1.1\r\n")); // and then nothing
    auto const start = std::chrono::steady_clock::now();

    // A second client is answered within 4 seconds while the silent one is pending, so one stalled
    // connection doesn't hold up the others.
    EXPECT_EQ(exchange("OPTIONS /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\n\r\n"), response("204 No Content", k_good, ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

    // The endpoint closes the silent connection by itself, without a response.
    EXPECT_EQ(read_to_end(*silent), "");
    auto const waited = std::chrono::steady_clock::now() - start;
    // The silent connection closes between 4 and 15 seconds after it began, with nothing sent
    // back.
    EXPECT_GE(waited, 4s);
    EXPECT_LT(waited, 15s);
}

TEST(ExtensionRequestBudget, ADrippingClientIsClosedWhenTheWholeRequestIsDue)
{
    // One byte now and then resets no time-out: the request as a whole has its budget.
    int fds[2];
    // A Unix socket pair connects the test straight to handle_extension_request, with no listener,
    // so the budget can be set to one second.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    platform::Socket client(fds[1]);
    // The head declares 262144 bytes but sends only one, so the body stays incomplete for as long
    // as the client keeps trickling bytes.
    std::string const head = "POST /link HTTP/1.1\r\nOrigin: " + std::string(k_good) + "\r\nContent-Length: 262144\r\n\r\n{";
    ASSERT_TRUE(client.write_all(head));
    auto const start = std::chrono::steady_clock::now();
    // The served end runs on its own thread with a one-second budget for the whole request; the
    // Socket built from fds[0] owns that descriptor.
    std::thread served([fd = fds[0]] {
        handle_extension_request(platform::Socket(fd), [](Request const&) { return Reply::success(); },
            { std::string(k_good) }, 1s);
    });
    bool closed = false;
    // Every 100 ms with nothing to read, one more space is sent. The loop stops when recv returns
    // 0 or an error, or a write fails, or after 30 seconds.
    while (!closed && std::chrono::steady_clock::now() - start < 30s) {
        pollfd p { client.fd(), POLLIN, 0 };
        if (::poll(&p, 1, 100) > 0) {
            char byte;
            closed = ::recv(client.fd(), &byte, 1, 0) <= 0;
        } else {
            // At one byte per 100 ms, the 262143 missing bytes would take about 26214 seconds, so
            // only the whole-request budget can close the connection within the 30-second bound.
            closed = !client.write_all(" ");
        }
    }
    // Joining shows handle_extension_request returned by itself after it closed the connection.
    served.join();
    auto const waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 30s);
}

// With the setting unset, the default origin is used. When set, it is split on commas, each entry
// trimmed and empty entries dropped. An empty setting means no origins at all.
TEST(ExtensionOrigins, DefaultOrTheSetting)
{
    ::unsetenv("DORV_EXTENSION_ORIGINS");
    EXPECT_EQ(accepted_extension_origins(), std::vector<std::string> { std::string(k_default_extension_origin) });
    ::setenv("DORV_EXTENSION_ORIGINS", " chrome-extension://aaaa ,chrome-extension://bbbb,,", 1);
    EXPECT_EQ(accepted_extension_origins(), (std::vector<std::string> { "chrome-extension://aaaa", "chrome-extension://bbbb" }));
    ::setenv("DORV_EXTENSION_ORIGINS", "", 1);
    EXPECT_TRUE(accepted_extension_origins().empty());
    ::unsetenv("DORV_EXTENSION_ORIGINS");
}

// The setting is removed right after start_listeners returns, yet the listener still accepts its
// origin, so the origins are read when the listeners start.
TEST(ExtensionOrigins, StartListenersUsesTheSetting)
{
    test::enter_private_network();
    ASSERT_FALSE(HasFatalFailure());
    ::setenv("DORV_EXTENSION_ORIGINS", "chrome-extension://fromtheenvironment", 1);
    ASSERT_TRUE(start_listeners([](Request const&) { return Reply::success(); }));
    ::unsetenv("DORV_EXTENSION_ORIGINS");
    auto socket = platform::connect_loopback(k_extension_port, 2s);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->write_all("OPTIONS /link HTTP/1.1\r\nOrigin: chrome-extension://fromtheenvironment\r\n\r\n"));
    platform::BufferedReader reader(socket->fd());
    std::string status;
    ASSERT_TRUE(reader.read_line(status).ok());
    // Only the status line is read; it shows the preflight from the configured origin was
    // accepted.
    EXPECT_EQ(status, "HTTP/1.1 204 No Content\r\n");
}

}
}
