// The tray app's guard client and its `guard` page command over Winsock, against the real
// guard, and against scripted servers for what a healthy guard never does (silence, a close
// without a reply, a reply cut short).

#include "app/guard_link/guard_client.h"
#include "app/pages/commands.h"
#include "app/pages/worker_pool.h"
#include "platform/buffered_reader.h"
#include "tests/app_win32/e2e_guard.h"
#include "tests/support/json_pointer.h"

#include <future>
#include <thread>

namespace dorv::win32_test {
namespace {

using app::guard_exchange;

// Runs the tray app's guard client against the real guard that the fixture starts, and against a
// scripted one-connection server for replies a healthy guard never sends. Every exchange is
// reduced by `outcome` to one string, so each case compares a single text. The tests cover a table
// of requests, a reply many kilobytes long, twelve threads exchanging at once, and the `guard`
// page command answered through the worker pool. The page-command test calls `stop_guard` partway
// through, so its last two checks see the port closed and expect `guard-not-running`.
json::Value status_request() { return parsed(R"({"type":"status","since":0})"); }

// Joins both sides of a Result into one comparable line: "data " plus compact JSON, or "error "
// plus the error text.
std::string outcome(Result<json::Value> const& result)
{
    return result.ok() ? "data " + json::write_compact(result.value()) : "error " + result.error();
}

// Built as a Value rather than as JSON text, so names with line breaks or non-ASCII characters
// need no escaping in the test.
json::Value add_sealed(std::string_view name, std::string_view exe)
{
    json::Value app = json::Value::object();
    app.set("name", name);
    json::Value exes = json::Value::array();
    exes.push(exe);
    app.set("exes", std::move(exes));
    json::Value request = json::Value::object();
    request.set("type", "add");
    request.set("list", "sealed");
    request.set("app", std::move(app));
    return request;
}

// The test's own names on the sealed list in the guard's snapshot, in its order. (The guard
// files the browsers it knows on its own, too.)
constexpr std::string_view k_ours = "e2e ";

// Keeps only rules whose names start with `k_ours`, in snapshot order. A rule without a string
// name becomes "?" so it still breaks a comparison. A missing or non-array list gives an empty
// result.
std::vector<std::string> sealed_names(json::Value const& status)
{
    std::vector<std::string> names;
    json::Value const* sealed = test::json_pointer(status, "/snapshot/sealed");
    if (sealed == nullptr || !sealed->is_array())
        return names;
    for (json::Value const& rule : sealed->as_array()) {
        json::Value const* name = rule.find("name");
        if (name == nullptr || !name->is_string())
            names.push_back("?");
        else if (name->as_string().starts_with(k_ours))
            names.push_back(name->as_string());
    }
    return names;
}

class E2eGuardClient : public E2eGuardTest { };

TEST_F(E2eGuardClient, TheGuardsAnswersComeBackAsDataOrItsOwnSentence)
{
    // `prefix` cases compare only the start of the outcome, for replies whose full text varies.
    struct Case {
        char const* what;
        json::Value request;
        std::string expected; // the whole outcome, or its beginning when `prefix`
        bool prefix;
    };
    Case const cases[] = {
        { "a rule change carries no data", add_sealed("e2e Spiel \u65e5\u672c", "e2e_winapp_spiel.exe"), "data null", false },
        { "a refusal is the guard's sentence", parsed(R"({"type":"unlock"})"), "error No lock is on.", false },
        { "null is sent as the text null", json::Value(), "error bad request: ", true },
        { "a line break inside a string stays inside the one line", add_sealed("e2e two\nlines", "e2e_winapp_two.exe"),
            "data null", false },
        { "status answers its object", status_request(), R"(data {"events":[)", true },
    };
    for (Case const& c : cases) {
        // Each case is its own exchange, so a failed case does not stop the later ones.
        std::string const got = outcome(guard_exchange(c.request));
        if (c.prefix)
            EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.what;
    }

    // Of the cases above, only the two `add` requests are expected to change the list; the status
    // checks that both arrived, in order, with their names intact.
    auto const status = guard_exchange(status_request());
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(sealed_names(*status), (std::vector<std::string> { "e2e Spiel \u65e5\u672c", "e2e two\nlines" }))
        << "the names went over the wire as UTF-8 and came back unchanged";
    // The guard's error output is checked once, after every request above has been answered.
    EXPECT_EQ(m_guard->err(), "");
}

TEST_F(E2eGuardClient, AStatusReplyManyReadBuffersLongIsReadWhole)
{
    std::vector<std::string> added;
    // The loop counts added names rather than `i`, and ASSERT ends the test at the first refused
    // add. Each name is "e2e " plus a number, a space and 240 x's, about 246 bytes; 120 of them
    // make a reply of roughly 29 KB.
    for (int i = 0; added.size() < 120; ++i) {
        std::string const name = std::string(k_ours) + std::to_string(i) + " " + std::string(240, 'x');
        ASSERT_EQ(outcome(guard_exchange(add_sealed(name, "e2e_winapp_" + std::to_string(i) + ".exe"))), "data null");
        added.push_back(name);
    }
    auto const status = guard_exchange(status_request());
    ASSERT_TRUE(status.ok()) << status.error();
    // 3 × 8192 = 24576 bytes, a floor the reply must pass before its contents are compared.
    EXPECT_GT(json::write_compact(*status).size(), 3u * 8192);
    EXPECT_EQ(sealed_names(*status), added);
}

TEST_F(E2eGuardClient, ExchangesSideBySideEachGetTheirOwnAnswer)
{
    // 12 threads of 8 rounds make 96 exchanges. The parity of t + round alternates between status
    // and unlock, so neighbouring threads ask different things, and a reply handed to the wrong
    // caller shows up as the wrong kind.
    constexpr int k_threads = 12;
    constexpr int k_rounds = 8;
    std::vector<std::future<std::vector<std::string>>> runs;
    for (int t = 0; t < k_threads; ++t) {
        runs.push_back(std::async(std::launch::async, [t] {
            std::vector<std::string> faults;
            for (int round = 0; round < k_rounds; ++round) {
                bool const ask_status = (t + round) % 2 == 0;
                std::string const got = outcome(guard_exchange(ask_status ? status_request() : parsed(R"({"type":"unlock"})")));
                bool const right = ask_status ? got.starts_with(R"(data {"events":[)") : got == "error No lock is on.";
                if (!right)
                    faults.push_back(got.substr(0, 120));
            }
            return faults;
        }));
    }
    for (auto& run : runs)
        EXPECT_EQ(run.get(), std::vector<std::string> {});
}

TEST_F(E2eGuardClient, ThePageCommandRunsOnTheWorkerPoolAgainstTheGuard)
{
    app::WorkerPool pool;
    app::Commands commands(pool, app::base_command_services());
    // `answered` lives on this lambda's stack; that is sound only because the lambda blocks on the
    // future until the pool has called `answer`.
    auto call = [&](std::string_view args) {
        std::promise<Result<json::Value>> answered;
        auto command = std::make_shared<app::CommandCall>();
        command->name = "guard";
        command->args = parsed(args);
        command->answer = [&answered](Result<json::Value> result) { answered.set_value(std::move(result)); };
        EXPECT_TRUE(commands.invoke_handler(command));
        return outcome(answered.get_future().get());
    };

    EXPECT_TRUE(call(R"({"request":{"type":"status","since":0}})").starts_with(R"(data {"events":[)"));
    EXPECT_EQ(call(R"({"request":{"type":"unlock"}})"), "error No lock is on.");
    EXPECT_TRUE(call(R"({"request":null})").starts_with("error bad request: "));
    // A missing `request` is refused with the command's own argument error and is expected as that
    // exact text.
    EXPECT_EQ(call("{}"), "error " + app::argument_error("guard", "request", "missing required"));

    // Once the guard is gone, the page command and a direct exchange must both report
    // `guard-not-running`.
    stop_guard();
    EXPECT_EQ(call(R"({"request":{"type":"status","since":0}})"), "error guard-not-running");
    EXPECT_EQ(outcome(guard_exchange(status_request())), "error guard-not-running");
}

// A server on a port of its own that reads the request line and then does what the test says.
class ScriptedServer {
public:
    // Port 0 lets the system choose a free port. If listening fails, the test is marked failed and
    // no thread starts, so the destructor has nothing to join.
    explicit ScriptedServer(std::function<void(platform::Socket&)> script)
    {
        auto listener = platform::listen_loopback(0);
        EXPECT_TRUE(listener.ok());
        if (!listener.ok())
            return;
        m_listener = std::move(*listener);
        m_thread = std::thread([this, script = std::move(script)] {
            // Only one connection is accepted; each case builds its own server.
            auto connection = m_listener.accept();
            if (!connection.ok())
                return;
            platform::BufferedReader in(connection->fd());
            std::string line;
            (void)in.read_line(line);
            script(*connection);
            // Hold the connection until the client has gone, so the client decides the end.
            std::string rest;
            (void)in.read_line(rest);
        });
    }
    ~ScriptedServer()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ScriptedServer(ScriptedServer const&) = delete;
    ScriptedServer& operator=(ScriptedServer const&) = delete;

    app::GuardEndpoint endpoint() const
    {
        app::GuardEndpoint endpoint;
        endpoint.port = m_listener.port();
        // The 500 ms receive time-out is what turns the silent case into `guard-not-running`
        // without a long wait.
        endpoint.receive_timeout = 500ms;
        return endpoint;
    }

private:
    platform::Listener m_listener;
    std::thread m_thread;
};

TEST(E2eGuardClientTransport, WhatTheServerDoesDecidesTheOutcome)
{
    struct Case {
        char const* what;
        std::string bytes;  // sent after the request line
        bool close;         // then ends its side at once; otherwise stays silent
        std::string expected; // the whole outcome, or its beginning when it ends with "…"
    };
    Case const cases[] = {
        { "silence is a receive time-out", "", false, "error guard-not-running" },
        { "a close without a reply is the reader's fault", "", true, "error EOF while parsing a value…" },
        { "a reply cut short before its line feed is read as far as it goes", R"({"ok":true,"data":7})", true, "data 7" },
        { "a second line is never looked at", "{\"ok\":true,\"data\":1}\r\n{\"ok\":false}\n", false, "data 1" },
        { "bytes that are not UTF-8", "{\"ok\":true,\"data\":\"\xC3\"}\n", false, "error guard-not-running" },
    };
    for (Case const& c : cases) {
        // The server is built inside the loop, so its destructor joins the thread before the next
        // case starts.
        ScriptedServer server([&c](platform::Socket& connection) {
            if (!c.bytes.empty())
                (void)connection.write_all(c.bytes);
            if (c.close)
                connection.shutdown();
        });
        std::string const got = outcome(guard_exchange(server.endpoint(), status_request()));
        if (c.expected.ends_with("…")) {
            // Strips the marker by its length in bytes, since "…" spans more than one byte in the
            // string.
            std::string const start = c.expected.substr(0, c.expected.size() - std::string_view("…").size());
            EXPECT_TRUE(got.starts_with(start)) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
}

}
}
