/*
 * Tests for Commands and for handle_bridge_message. Each test builds a call whose answer callback
 * fulfils a promise, passes it to invoke_handler or the bridge, then blocks on the future. The
 * Dispatcher and Bridge fixtures look only at the guard command, with a replaceable reply.
 * AppCommands and BridgeToAppCommands wire every service to FakeServices, which records each call
 * as a line of text. The tests check the answer texts, which services were called, which thread
 * ran them, whether the answer arrives before invoke_handler returns, and which caller labels,
 * page flags, window operations and URLs the bridge refuses.
 */
#include "app/pages/bridge.h"
#include "app/system/autostart.h"
#include "app/pages/commands.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// Collects the one answer of a call.
struct Answered {
    // The promise is declared before the future, so it is built first and get_future in the next
    // initializer has a promise to read from.
    std::promise<Result<json::Value>> promise;
    std::future<Result<json::Value>> future = promise.get_future();

    // The callback captures this, so the Answered must outlive the call. It may fire only once: a
    // second set_value on the same promise throws std::future_error.
    BridgeAnswer answer()
    {
        return [this](Result<json::Value> r) { promise.set_value(std::move(r)); };
    }
    // Waits for the answer (bounded: a missing answer fails the test instead of hanging it).
    Result<json::Value> get()
    {
        // Waiting is capped at 30 seconds. A timeout comes back as a failure that reads "error:
        // (no answer)" through text_of, so the test's comparison fails instead of the run hanging.
        if (future.wait_for(30s) != std::future_status::ready)
            return Result<json::Value>::failure("(no answer)");
        return future.get();
    }
};

// Turns a result into the text the tests compare: compact JSON on success, the error with an
// "error: " prefix on failure. For example a failure "guard-not-running" becomes "error:
// guard-not-running".
std::string text_of(Result<json::Value> const& r) { return r.ok() ? json::write_compact(r.value()) : "error: " + r.error(); }

// Builds a shared CommandCall whose answer goes to the given Answered. This is the same form the
// bridge tests pass through handle_bridge_message.
std::shared_ptr<CommandCall> call_of(std::string name, json::Value args, Answered& answered)
{
    auto call = std::make_shared<CommandCall>();
    call->name = std::move(name);
    call->args = std::move(args);
    call->answer = answered.answer();
    return call;
}

// Wraps a value as {"request": value}, the key the guard command reads. The value may itself be
// null, a number or an object.
json::Value args_with_request(json::Value request)
{
    json::Value args = json::Value::object();
    args.set("request", std::move(request));
    return args;
}

// The fields the exchange lambda touches are declared before commands, so they are built before it
// and destroyed after it.
class Dispatcher : public ::testing::Test {
protected:
    WorkerPool pool;
    std::atomic<int> exchanges { 0 };
    json::Value last_request;
    // By default every exchange answers a null value. Tests replace reply before invoking to
    // choose the guard's answer or failure.
    std::function<Result<json::Value>(json::Value const&)> reply = [](json::Value const&) {
        return Result<json::Value>(json::Value());
    };
    // The lambda counts each exchange and stores the request before handing it to reply. Tests
    // read last_request only after the answer has arrived.
    Commands commands { pool, [this](json::Value const& request) {
                           ++exchanges;
                           last_request = request;
                           return reply(request);
                       } };
};

// The exchange's value comes back as the answer unchanged, and the request inside args is
// forwarded exactly as given, so {"type":"status"} arrives as {"type":"status"}.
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
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(request), answered)));
    EXPECT_EQ(text_of(answered.get()), "{\"bankMs\":600000}");
    EXPECT_EQ(json::write_compact(last_request), "{\"type\":\"status\"}");
}

TEST_F(Dispatcher, GuardPassesRefusalsOnUnchanged)
{
    // A failure from the exchange reaches the caller with its text intact; text_of only adds the
    // "error: " prefix.
    reply = [](json::Value const&) { return Result<json::Value>::failure("guard-not-running"); };
    Answered answered;
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(json::Value::object()), answered)));
    EXPECT_EQ(text_of(answered.get()), "error: guard-not-running");
}

// A present but null request still counts as a request: exactly one exchange runs, and it sees a
// null value.
TEST_F(Dispatcher, GuardSendsANullRequestAsIs)
{
    Answered answered;
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(json::Value()), answered)));
    answered.get();
    EXPECT_EQ(exchanges, 1);
    EXPECT_TRUE(last_request.is_null());
}

TEST_F(Dispatcher, GuardWithoutRequestIsAnArgumentErrorAndSendsNothing)
{
    // These cover an object without "request", a null args value and an array args value.
    // invoke_handler still returns true because the name is known, and the error names both the
    // command and the missing key.
    for (json::Value args : { json::Value::object(), json::Value(), json::Value::array() }) {
        Answered answered;
        EXPECT_TRUE(commands.invoke_handler(call_of("guard", args, answered)));
        auto const result = answered.get();
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find("guard"), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("request"), std::string::npos) << result.error();
    }
    // None of the three bad forms reached the exchange.
    EXPECT_EQ(exchanges, 0);
}

TEST_F(Dispatcher, AFailedJobRejectsWithItsDescription)
{
    // An exception thrown inside the exchange comes back as a failure that contains the
    // exception's what() text, not as a missing answer.
    reply = [](json::Value const&) -> Result<json::Value> { throw std::runtime_error("out of threads"); };
    Answered answered;
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(json::Value()), answered)));
    auto const result = answered.get();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("out of threads"), std::string::npos) << result.error();
}

TEST_F(Dispatcher, NamesAreMatchedByteForByte)
{
    // Case changes, surrounding or inner spaces, a dash form, the empty name and "invoke" all make
    // invoke_handler return false, and the exchange never runs.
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
        // The predicate form returns false only when 30 seconds pass with started still below 2.
        // In that case the exchange answers an error instead of blocking forever.
        if (!both.wait_for(lock, 30s, [&] { return started == 2; }))
            return Result<json::Value>::failure("ran one at a time");
        return Result<json::Value>(request);
    };
    Answered first, second;
    // The numbers 1 and 2 come back as the answers, so each answer can be matched to its own call.
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(1), first)));
    EXPECT_TRUE(commands.invoke_handler(call_of("guard", args_with_request(2), second)));
    EXPECT_EQ(text_of(first.get()), "1");
    EXPECT_EQ(text_of(second.get()), "2");
}

// Fakes for every part the commands hand their work to; each records how it was called.
struct FakeServices {
    // The mutex guards calls, because some services run on pool threads while the test thread
    // later calls taken.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::optional<std::string> icon = "data:image/png;base64,iVBORw0KGgo=";
    // Written by file_icon_data_url on whatever thread runs it, and compared with the test thread
    // after the answer arrives.
    std::thread::id icon_thread;
    // Left default, both statuses make launch and autostart_set answer "null", as the argument
    // table expects. Tests set failures to check error texts.
    Status launch_result;
    bool autostart_on { false };
    Status set_result;

    void record(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        // std::exchange returns the recorded calls and leaves the list empty, so each check sees
        // only the calls made since the previous one.
        return std::exchange(calls, {});
    }

    // Each lambda captures this, so a Commands built from these services must not outlive this
    // FakeServices. The fixture below declares fake before commands for that reason.
    CommandServices services()
    {
        CommandServices s;
        s.guard_exchange = [this](json::Value const& request) {
            record("guard " + json::write_compact(request));
            return Result<json::Value>(json::Value());
        };
        s.file_icon_data_url = [this](std::string const& path) {
            record("icon " + path);
            icon_thread = std::this_thread::get_id();
            return icon;
        };
        s.launch_program = [this](std::string const& exe, std::optional<std::string> const& path) {
            // A missing or null path is recorded as " no path", and a present path as " path
            // <path>". This keeps "path null" and "path empty string" apart in the table.
            record("launch " + exe + (path ? " path " + *path : std::string(" no path")));
            return launch_result;
        };
        s.autostart_query = [this] {
            record("autostart_query");
            return autostart_on;
        };
        s.set_autostart = [this](bool on) {
            record(on ? "set_autostart on" : "set_autostart off");
            return set_result;
        };
        s.away_question = [this] { record("away_question"); };
        return s;
    }
};

// Declaration order builds pool and fake before commands, which holds the pool and the fake's
// lambdas.
class AppCommands : public ::testing::Test {
protected:
    WorkerPool pool;
    FakeServices fake;
    Commands commands { pool, fake.services() };

    // Calls a command with arguments given as JSON text and waits for its answer.
    std::string call(std::string const& name, std::string const& args)
    {
        // If the text does not parse, the test is marked failed but the call still goes ahead with
        // null arguments, so the loop keeps going.
        auto parsed = json::parse(args);
        EXPECT_TRUE(parsed.ok()) << args;
        Answered answered;
        EXPECT_TRUE(commands.invoke_handler(call_of(name, parsed.ok() ? *parsed : json::Value(), answered))) << name;
        return text_of(answered.get());
    }
};

// Builds the expected text for an argument error from argument_error itself, so the table does not
// copy the wording of the message.
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view problem)
{
    return "error: " + argument_error(command, key, problem);
}

TEST_F(AppCommands, ArgumentFormsAndAnswers)
{
    struct Case {
        std::string name, args, answer;
        std::vector<std::string> calls;
    };
    std::string const no_exe = argument_error_text("launch", "exe", "missing required");
    std::string const bad_exe = argument_error_text("launch", "exe", "expected a string for");
    std::string const bad_path = argument_error_text("launch", "path", "expected a string or null for");
    std::string const no_on = argument_error_text("autostart_set", "on", "missing required");
    std::string const bad_on = argument_error_text("autostart_set", "on", "expected true or false for");
    std::string const no_icon_path = argument_error_text("app_icon", "path", "missing required");
    std::string const bad_icon_path = argument_error_text("app_icon", "path", "expected a string for");
    // Each row gives the command, its JSON arguments, the exact answer text and the exact service
    // calls. The rows show that extra keys are ignored, that a non-object args value reads like a
    // missing key, and that autostart_get and away_question ignore their arguments.
    for (auto const& [name, args, answer, calls] : std::initializer_list<Case> {
             { "app_icon", R"({"path":"C:/Games/Game.exe"})", R"("data:image/png;base64,iVBORw0KGgo=")", { "icon C:/Games/Game.exe" } },
             { "app_icon", R"({"path":"","other":1})", R"("data:image/png;base64,iVBORw0KGgo=")", { "icon " } },
             { "app_icon", R"({})", no_icon_path, {} },
             { "app_icon", R"({"path":null})", bad_icon_path, {} },
             { "app_icon", R"({"path":7})", bad_icon_path, {} },
             { "app_icon", R"([])", no_icon_path, {} },

             { "launch", R"({"exe":"code.exe"})", "null", { "launch code.exe no path" } },
             { "launch", R"({"exe":"code.exe","path":null})", "null", { "launch code.exe no path" } },
             { "launch", R"({"exe":"code.exe","path":"/opt/code/code"})", "null", { "launch code.exe path /opt/code/code" } },
             { "launch", R"({"exe":"","path":""})", "null", { "launch  path " } },
             { "launch", R"({"exe":"a b.exe","size":3})", "null", { "launch a b.exe no path" } },
             { "launch", R"({"path":"/opt/code/code"})", no_exe, {} },
             { "launch", R"({"exe":null})", bad_exe, {} },
             { "launch", R"({"exe":["code.exe"]})", bad_exe, {} },
             { "launch", R"({"exe":5,"path":5})", bad_exe, {} }, // exe is read first
             { "launch", R"({"exe":"code.exe","path":5})", bad_path, {} },
             { "launch", R"({"exe":"code.exe","path":{}})", bad_path, {} },
             { "launch", R"(null)", no_exe, {} },

             { "autostart_get", R"({})", "false", { "autostart_query" } },
             { "autostart_get", R"({"on":true})", "false", { "autostart_query" } },
             { "autostart_get", R"(null)", "false", { "autostart_query" } },

             { "autostart_set", R"({"on":true})", "null", { "set_autostart on" } },
             { "autostart_set", R"({"on":false,"x":1})", "null", { "set_autostart off" } },
             { "autostart_set", R"({})", no_on, {} },
             { "autostart_set", R"({"on":null})", bad_on, {} },
             { "autostart_set", R"({"on":1})", bad_on, {} },
             { "autostart_set", R"({"on":"true"})", bad_on, {} },

             { "away_question", R"({})", "null", { "away_question" } },
             { "away_question", R"({"away":false})", "null", { "away_question" } },
             { "away_question", R"([1,2])", "null", { "away_question" } },
         }) {
        // Answer and calls are checked together, so an argument error must also leave the services
        // uncalled.
        EXPECT_EQ(call(name, args), answer) << name << " " << args;
        EXPECT_EQ(fake.taken(), calls) << name << " " << args;
    }
}

TEST_F(AppCommands, FailuresComeBackAsTheirTexts)
{
    // The launch failure text reaches the caller word for word, with only the "error: " prefix
    // added.
    fake.launch_result = Status::failure("Couldn't start code.exe: No such file or directory (os error 2)");
    EXPECT_EQ(call("launch", R"({"exe":"code.exe"})"), "error: Couldn't start code.exe: No such file or directory (os error 2)");
    // The expected text is what k_autostart_failure holds. Any other failure text, as in the next
    // case, passes through unchanged.
    fake.set_result = Status::failure(std::string(k_autostart_failure));
    EXPECT_EQ(call("autostart_set", R"({"on":false})"), "error: Windows didn't take the change.");
    fake.set_result = Status::failure("No such file or directory (os error 2)");
    EXPECT_EQ(call("autostart_set", R"({"on":true})"), "error: No such file or directory (os error 2)");
    // autostart_get answers with the service's bool as the JSON literal true or false.
    fake.autostart_on = true;
    EXPECT_EQ(call("autostart_get", "{}"), "true");
    // No icon is null, never a rejection.
    fake.icon = std::nullopt;
    EXPECT_EQ(call("app_icon", R"({"path":"/nothing/here"})"), "null");
}

TEST_F(AppCommands, AnIconJobThatFailsAnswersNull)
{
    CommandServices services = fake.services();
    // The icon service throws here, yet the answer is null and not an error. The guard test above
    // shows that a throwing exchange gives an error.
    services.file_icon_data_url = [](std::string const&) -> std::optional<std::string> { throw std::runtime_error("broken"); };
    Commands failing(pool, std::move(services));
    Answered answered;
    json::Value args = json::Value::object();
    args.set("path", "/usr/bin/tool");
    EXPECT_TRUE(failing.invoke_handler(call_of("app_icon", args, answered)));
    EXPECT_EQ(text_of(answered.get()), "null");
}

TEST_F(AppCommands, IconsAreMadeOffTheCallingThread)
{
    EXPECT_EQ(call("app_icon", R"({"path":"/usr/bin/tool"})"), R"("data:image/png;base64,iVBORw0KGgo=")");
    // The icon job ran on a pool thread. The read happens after answered.get(), by which time the
    // worker has written icon_thread.
    EXPECT_NE(fake.icon_thread, std::this_thread::get_id());
}

TEST_F(AppCommands, InlineCommandsAnswerBeforeReturning)
{
    // These four commands answer before invoke_handler returns: a zero-length wait already finds
    // the future ready. guard and app_icon are the ones left to the pool.
    for (auto const& [name, args] : { std::pair { "launch", R"({"exe":"code.exe"})" }, std::pair { "autostart_get", "{}" },
             std::pair { "autostart_set", R"({"on":true})" }, std::pair { "away_question", "{}" } }) {
        Answered answered;
        EXPECT_TRUE(commands.invoke_handler(call_of(name, *json::parse(args), answered)));
        EXPECT_EQ(answered.future.wait_for(0s), std::future_status::ready) << name;
    }
}

TEST_F(AppCommands, OnlyTheSixExactNamesAreCommands)
{
    // Near misses of the six command names, including names of the service fields, are all
    // unknown, and no fake service was called.
    for (char const* name : { "Launch", "LAUNCH", "launch ", "app-icon", "appIcon", "App_icon", "autostart", "autostart-get",
             "Autostart_set", "away_question ", "awayQuestion", "show_seal", "launch_program", "file_icon_data_url" }) {
        Answered answered;
        EXPECT_FALSE(commands.invoke_handler(call_of(name, json::Value::object(), answered))) << name;
    }
    EXPECT_TRUE(fake.taken().empty());
}

TEST_F(AppCommands, PartsLeftEmptyDoNothing)
{
    // With every service left empty, each command still answers. app_icon gives null,
    // autostart_get gives false, autostart_set gives the k_autostart_failure text, and launch and
    // guard give errors.
    Commands bare(pool, CommandServices {});
    auto answer = [&](char const* name, char const* args) {
        Answered answered;
        EXPECT_TRUE(bare.invoke_handler(call_of(name, *json::parse(args), answered)));
        return text_of(answered.get());
    };
    EXPECT_EQ(answer("app_icon", R"({"path":"/usr/bin/tool"})"), "null");
    EXPECT_EQ(answer("autostart_get", "{}"), "false");
    EXPECT_EQ(answer("autostart_set", R"({"on":true})"), "error: Windows didn't take the change.");
    EXPECT_EQ(answer("away_question", "{}"), "null");
    // rfind with position 0 is a prefix test: the launch error begins with "Couldn't start
    // code.exe: " followed by some reason.
    EXPECT_EQ(answer("launch", R"({"exe":"code.exe"})").rfind("error: Couldn't start code.exe: ", 0), 0u);
    EXPECT_EQ(answer("guard", R"({"request":null})").rfind("error: ", 0), 0u);
}

TEST_F(AppCommands, StartAtLoginThroughTheRealServicesRoundTrips)
{
    // XDG_CONFIG_HOME points at a temporary folder, so the real autostart setting is read and
    // written there for this test.
    test::TempDir const folder("commands");
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    Commands real(pool, base_command_services());
    auto answer = [&](char const* name, char const* args) {
        Answered answered;
        EXPECT_TRUE(real.invoke_handler(call_of(name, *json::parse(args), answered)));
        return text_of(answered.get());
    };
    // The sequence is off, set on, on, set off, off, and finally a second off that also answers
    // null. Turning the setting off when it is already off is not an error.
    EXPECT_EQ(answer("autostart_get", "{}"), "false");
    EXPECT_EQ(answer("autostart_set", R"({"on":true})"), "null");
    EXPECT_EQ(answer("autostart_get", "{}"), "true");
    EXPECT_EQ(answer("autostart_set", R"({"on":false})"), "null");
    EXPECT_EQ(answer("autostart_get", "{}"), "false");
    EXPECT_EQ(answer("autostart_set", R"({"on":false})"), "null");
    ::unsetenv("XDG_CONFIG_HOME");
}

// What the shell would do for windows and the URL opener, recorded.
class RecordingHost : public BridgeHost {
public:
    // Records each window operation with the label of the window it was meant for.
    void window_op(std::string const& label, WindowOp op) override { ops.emplace_back(label, op); }
    // Records the URL and answers null at once, so an allowed open answers "null" and the count of
    // opened URLs can be checked.
    void open_url(std::string const& url, BridgeAnswer answer) override
    {
        opened.push_back(url);
        answer(json::Value());
    }
    std::vector<std::pair<std::string, WindowOp>> ops;
    std::vector<std::string> opened;
};

class Bridge : public Dispatcher {
protected:
    RecordingHost host;

    // Defaults to the "main" window and an app page, the case the bridge allows. The refusal tests
    // change one or both.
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
    // The same guard call works from the "main", "seal" and "timer" windows.
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":{"type":"apps"}}})")),
        "{\"type\":\"apps\"}");
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":1}})", "seal")), "1");
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":2}})", "timer")), "2");
    // An unknown command through the bridge gives an error naming it. Calling invoke_handler
    // directly with that name only returns false.
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"nope","args":{}})")), "error: command nope not found");
    // With no args the call still reaches guard and fails there with some error.
    EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard"})")).find("error: "), 0u);
}

TEST_F(Bridge, RefusesEverythingToOtherPagesAndWindows)
{
    std::string const refused = "error: " + std::string(k_bridge_refused);
    // A non-app page of "main", a window named "other" and an empty label are each refused every
    // kind of message. Nothing reaches the exchange or the host.
    for (auto const& [label, app_page] : { std::pair { "main", false }, std::pair { "other", true }, std::pair { "", true } }) {
        EXPECT_EQ(text_of(send(R"({"kind":"invoke","command":"guard","args":{"request":1}})", label, app_page)), refused);
        EXPECT_EQ(text_of(send(R"({"kind":"window","op":"close"})", label, app_page)), refused);
        EXPECT_EQ(text_of(send(R"({"kind":"open","url":"https://example.org"})", label, app_page)), refused);
    }
    EXPECT_EQ(exchanges, 0);
    EXPECT_TRUE(host.ops.empty());
    EXPECT_TRUE(host.opened.empty());
}

// The app's six commands go to every page of the three windows and to nothing else.
class BridgeToAppCommands : public AppCommands {
protected:
    RecordingHost host;

    // args is pasted into the message as raw JSON text, so callers pass it already written as
    // JSON.
    std::string send(std::string const& command, std::string const& args, std::string label, bool app_page)
    {
        Answered answered;
        handle_bridge_message(BridgeCaller { std::move(label), app_page },
            R"({"kind":"invoke","command":")" + command + R"(","args":)" + args + "}", commands, host, answered.answer());
        return text_of(answered.get());
    }
};

TEST_F(BridgeToAppCommands, EveryWindowMayCallEveryCommandAndNoOtherCaller)
{
    std::pair<char const*, char const*> const all[] = { { "guard", R"({"request":{"type":"status"}})" },
        { "app_icon", R"({"path":"/usr/bin/tool"})" }, { "launch", R"({"exe":"code.exe"})" }, { "autostart_get", "{}" },
        { "autostart_set", R"({"on":true})" }, { "away_question", "{}" } };
    for (char const* label : { "main", "seal", "timer" }) {
        for (auto const& [command, args] : all) {
            // From each of the three windows every command succeeds and causes exactly one service
            // call. For guard this is the guard_exchange record.
            EXPECT_EQ(send(command, args, label, true).find("error: "), std::string::npos) << label << " " << command;
            EXPECT_EQ(fake.taken().size(), 1u) << label << " " << command;
        }
    }
    std::string const refused = "error: " + std::string(k_bridge_refused);
    // Refusal follows from the page flag being false, or from a label that does not match byte for
    // byte, as "Main" shows.
    for (auto const& [label, app_page] : { std::pair { "main", false }, std::pair { "seal", false }, std::pair { "timer", false },
             std::pair { "Main", true }, std::pair { "settings", true }, std::pair { "", true } }) {
        for (auto const& [command, args] : all)
            EXPECT_EQ(send(command, args, label, app_page), refused) << label << " " << command;
    }
    EXPECT_TRUE(fake.taken().empty());
}

TEST_F(Bridge, GrantsOnlyTheWindowOperationsThePagesUse)
{
    for (char const* op : { "minimize", "close", "startDragging", "toggleMaximize" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"window","op":")") + op + "\"}", "seal")), "null") << op;
    ASSERT_EQ(host.ops.size(), 4u);
    EXPECT_EQ(host.ops[0], (std::pair<std::string, WindowOp> { "seal", WindowOp::Minimize }));
    EXPECT_EQ(host.ops[3].second, WindowOp::ToggleMaximize);

    // Any other operation, including "Close" with a capital letter and the empty name, gives an
    // error and never reaches the host.
    for (char const* op : { "hide", "show", "setSize", "setPosition", "setFocus", "Close", "" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"window","op":")") + op + "\"}")).find("error: "), 0u) << op;
    EXPECT_EQ(host.ops.size(), 4u);
}

TEST_F(Bridge, OpensOnlyAddressesInScope)
{
    for (char const* url : { "https://dorv.app/help", "http://example.org", "mailto:me@example.org", "tel:+100", "https://" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"open","url":")") + url + "\"}")), "null") << url;
    // The scheme check is case-sensitive and allows no leading space. Other schemes, including the
    // app's own scheme, give an error.
    for (char const* url : { "file:///etc/passwd", "ftp://example.org", "javascript:alert(1)", "HTTPS://example.org",
             " https://example.org", "dorv://app/index.html", "" })
        EXPECT_EQ(text_of(send(std::string(R"({"kind":"open","url":")") + url + "\"}")).find("error: "), 0u) << url;
    // Only the five allowed URLs reached the host.
    EXPECT_EQ(host.opened.size(), 5u);
}

TEST_F(Bridge, AnswersMalformedMessages)
{
    // Text that is not JSON, JSON that is not an object, a missing, non-string or unknown kind, an
    // invoke without a command and an open without a url all get the same fixed error.
    for (char const* text : { "", "nope", "[]", "{}", R"({"kind":5})", R"({"kind":"launch"})", R"({"kind":"invoke"})",
             R"({"kind":"open"})" })
        EXPECT_EQ(text_of(send(text)), "error: bad bridge message") << text;
}

TEST(BridgeReply, IsTheTextTheScriptReads)
{
    // The reply is a JSON object with an ok flag: a success carries its value under "value", a
    // failure carries its text under "error".
    EXPECT_EQ(bridge_reply_text(Result<json::Value>(json::Value())), "{\"ok\":true,\"value\":null}");
    EXPECT_EQ(bridge_reply_text(Result<json::Value>::failure("guard-not-running")),
        "{\"error\":\"guard-not-running\",\"ok\":false}");
}

}
}
