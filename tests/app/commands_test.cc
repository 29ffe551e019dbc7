/*
 * Drives the command dispatcher and the bridge message handler. A swappable fake stands in for the
 * exchange with the guard, and a host records window operations and opened URLs. A guard call
 * forwards its "request" argument and returns the exchange's result or refusal unchanged. Calls
 * run on the worker pool, side by side and off the calling thread. The bridge refuses callers that
 * are not the app page or come from other windows, and allows only a few window operations and URL
 * schemes. It gives a single error text for malformed messages.
 */
#include "app/bridge.h"
#include "app/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// Collects the one answer of a call.
struct Answered {
    // Members initialize in declaration order, so the promise exists before get_future is called
    // on it. The promise can be set only once per call.
    std::promise<Result<json::Value>> promise;
    std::future<Result<json::Value>> future = promise.get_future();

    BridgeAnswer answer()
    {
        // The lambda holds `this`, so the Answered must stay alive until the answer has been
        // given.
        return [this](Result<json::Value> r) { promise.set_value(std::move(r)); };
    }
    // Waits for the answer (bounded: a missing answer fails the test instead of hanging it).
    Result<json::Value> get()
    {
        // After ten seconds a failure is returned instead. get() may be called only once, since
        // future.get() leaves the future empty.
        if (future.wait_for(10s) != std::future_status::ready)
            return Result<json::Value>::failure("(no answer)");
        return future.get();
    }
};

// Turns both outcomes into one string, so a test compares a single text for either.
std::string text_of(Result<json::Value> const& r) { return r.ok() ? json::write_compact(r.value()) : "error: " + r.error(); }

std::shared_ptr<CommandCall> call_of(std::string name, json::Value args, Answered& answered)
{
    auto call = std::make_shared<CommandCall>();
    call->name = std::move(name);
    call->args = std::move(args);
    call->answer = answered.answer();
    return call;
}

json::Value args_with_request(json::Value request)
{
    // Guard calls read their request from this member; tests that leave it out build args without
    // it.
    json::Value args = json::Value::object();
    args.set("request", std::move(request));
    return args;
}

class Dispatcher : public ::testing::Test {
protected:
    WorkerPool pool;
    // Atomic because the exchange runs on a pool thread while the test thread reads the count.
    // last_request is read only after get() has returned, which orders it after the write.
    std::atomic<int> exchanges { 0 };
    json::Value last_request;
    std::function<Result<json::Value>(json::Value const&)> reply = [](json::Value const&) {
        return Result<json::Value>(json::Value());
    };
    // Declared last so pool, exchanges, last_request and reply exist before the exchange lambda
    // can use them. Commands is also destroyed before the pool.
    Commands commands { pool, [this](json::Value const& request) {
                           ++exchanges;
                           last_request = request;
                           return reply(request);
                       } };
};

TEST_F(Dispatcher, GuardAnswersWithTheExchangesResult)
{
    reply = [](json::Value const&) {
        json::Value data = json::Value::object();
        data.set("bankMs", std::uint64_t { 600000 });
        return Result<json::Value>(data);
    };
    Answered answered;
    json::Value request = json::Value::object();
    request.set("type", "status");
    // True means the name is known; the answer arrives later through the future.
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(request), answered)));
    EXPECT_EQ(text_of(answered.get()), "{\"bankMs\":600000}");
    EXPECT_EQ(json::write_compact(last_request), "{\"type\":\"status\"}");
}

TEST_F(Dispatcher, GuardPassesRefusalsOnUnchanged)
{
    reply = [](json::Value const&) { return Result<json::Value>::failure("guard-not-running"); };
    Answered answered;
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(json::Value::object()), answered)));
    EXPECT_EQ(text_of(answered.get()), "error: guard-not-running");
}

TEST_F(Dispatcher, GuardSendsANullRequestAsIs)
{
    Answered answered;
    // A null request is still sent, while args with no "request" member at all are rejected below
    // without any exchange.
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(json::Value()), answered)));
    answered.get();
    EXPECT_EQ(exchanges, 1);
    EXPECT_TRUE(last_request.is_null());
}

TEST_F(Dispatcher, GuardWithoutRequestIsAnArgumentErrorAndSendsNothing)
{
    for (json::Value args : { json::Value::object(), json::Value(), json::Value::array() }) {
        Answered answered;
        EXPECT_TRUE(commands.invoke_handler(call_of("guard", args, answered)));
        auto const result = answered.get();
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find("guard"), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("request"), std::string::npos) << result.error();
    }
    EXPECT_EQ(exchanges, 0);
}

TEST_F(Dispatcher, AFailedJobRejectsWithItsDescription)
{
    // An exception thrown in the exchange becomes a failed answer that carries its message; it
    // does not escape the worker.
    reply = [](json::Value const&) -> Result<json::Value> { throw std::runtime_error("out of threads"); };
    Answered answered;
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(json::Value()), answered)));
    auto const result = answered.get();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("out of threads"), std::string::npos) << result.error();
}

TEST_F(Dispatcher, NamesAreMatchedByteForByte)
{
    // An unknown name returns false, and no answer is awaited.
    for (char const* name : { "Guard", "GUARD", "guard ", " guard", "gua rd", "app-icon", "", "invoke" }) {
        Answered answered;
        EXPECT_FALSE(commands.invoke_handler(call_of(name, args_with_request(json::Value()), answered))) << name;
    }
    EXPECT_EQ(exchanges, 0);
}

TEST_F(Dispatcher, GuardCallsRunSideBySideOffTheCallingThread)
{
    // Each exchange waits until both have started: with one exchange at a time, or with the
    // exchange run inline by invoke_handler, this would never finish.
    std::mutex mutex;
    std::condition_variable both;
    int started = 0;
    reply = [&](json::Value const& request) {
        std::unique_lock lock(mutex);
        ++started;
        both.notify_all();
        // wait_for releases the mutex while it waits, so the second exchange can enter and raise
        // `started`. Run one after the other, the first would give up after ten seconds.
        if (!both.wait_for(lock, 10s, [&] { return started == 2; }))
            return Result<json::Value>::failure("ran one at a time");
        return Result<json::Value>(request);
    };
    Answered first, second;
    // Each reply echoes its request, so the two answers show which call they belong to.
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(1), first)));
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(2), second)));
    EXPECT_EQ(text_of(first.get()), "1");
    EXPECT_EQ(text_of(second.get()), "2");
}

// What the shell would do for windows and the URL opener, recorded.
class RecordingHost : public BridgeHost {
public:
    void window_op(std::string const& label, WindowOp op) override { ops.emplace_back(label, op); }
    void open_url(std::string const& url, BridgeAnswer answer) override
    {
        opened.push_back(url);
        // Answers null at once, so a permitted open comes back as "null".
        answer(json::Value());
    }
    std::vector<std::pair<std::string, WindowOp>> ops;
    std::vector<std::string> opened;
};

class Bridge : public Dispatcher {
protected:
    RecordingHost host;

    Result<json::Value> send(std::string const& text, std::string label = "main", bool app_page = true)
    {
        Answered answered;
        BridgeCaller caller { std::move(label), app_page };
        handle_bridge_message(caller, text, commands, host, answered.answer());
        return answered.get();
    }
};

TEST_F(Bridge, InvokesTheAppsCommands)
{
    reply = [](json::Value const& request) { return Result<json::Value>(request); };
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":{"type":"apps"}}})")),
        "{\"type\":\"apps\"}");
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":1}})", "seal")), "1");
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":2}})", "timer")), "2");
    // An unknown command names itself in the error. An invoke without args fails with some error.
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"nope","args":{}})")), "error: command nope not found");
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard"})")).find("error: "), 0u);
}

TEST_F(Bridge, RefusesEverythingToOtherPagesAndWindows)
{
    std::string const refused = "error: " + std::string(k_bridge_refused);
    // The main window off the app page is refused, as is a label the app does not use, even on the
    // app page. Each kind of message gets the same refusal, and nothing reaches the exchange or
    // the host.
    for (auto const& [label, app_page] : { std::pair { "main", false }, std::pair { "other", true }, std::pair { "", true } }) {
        EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":1}})", label, app_page)), refused);
        EXPECT_EQ(text_of(send(R"({"kind":"window","op":"close"})", label, app_page)), refused);
        EXPECT_EQ(text_of(send(R"({"kind":"open","url":"https://example.org"})", label, app_page)), refused);
    }
    EXPECT_EQ(exchanges, 0);
    EXPECT_TRUE(host.ops.empty());
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(Bridge, GrantsOnlyTheWindowOperationsThePagesUse)
{
    // Each allowed operation answers null and is recorded with its window's label, in order.
    for (char const* op : { "minimize", "close", "startDragging", "toggleMaximize" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"window","op":")") + op + "\"}", "seal")), "null") << op;
    ASSERT_EQ(host.ops.size(), 4u);
    EXPECT_EQ(host.ops[0], (std::pair<std::string, WindowOp> { "seal", WindowOp::Minimize }));
    EXPECT_EQ(host.ops[3].second, WindowOp::ToggleMaximize);

    // Other operations, including "Close" in a different case and an empty one, fail and are not
    // recorded.
    for (char const* op : { "hide", "show", "setSize", "setPosition", "setFocus", "Close", "" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"window","op":")") + op + "\"}")).find("error: "), 0u) << op;
    EXPECT_EQ(host.ops.size(), 4u);
}

TEST_F(Bridge, OpensOnlyAddressesInScope)
{
    for (char const* url : { "https://dorv.app/help", "http://example.org", "mailto:me@example.org", "tel:+100", "https://" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"open","url":")") + url + "\"}")), "null") << url;
    for (char const* url : { "file:///etc/passwd", "ftp://example.org", "javascript:alert(1)", "HTTPS://example.org",
             " https://example.org", "dorv://app/index.html", "" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"open","url":")") + url + "\"}")).find("error: "), 0u) << url;
    EXPECT_EQ(host.opened.size(), 5u);
}

TEST_F(Bridge, AnswersMalformedMessages)
{
    // Text that is not JSON or not an object, a missing or non-string kind, an unknown kind, or an
    // invoke or open missing its command or url all give this one error.
    for (char const* text : { "", "nope", "[]", "{}", R"({"kind":5})", R"({"kind":"launch"})", R"({"kind":"invoke"})",
             R"({"kind":"open"})" })
        EXPECT_EQ(text_of(send(text)), "error: bad bridge message") << text;
}

TEST(BridgeReply, IsTheTextTheScriptReads)
{
    // In both expected texts the members appear in name order.
    EXPECT_EQ(bridge_reply_text(Result<json::Value>(json::Value())), "{\"ok\":true,\"value\":null}");
    EXPECT_EQ(bridge_reply_text(Result<json::Value>::failure("guard-not-running")),
        "{\"error\":\"guard-not-running\",\"ok\":false}");
}

}
}
