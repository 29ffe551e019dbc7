// The request protocol on 127.0.0.1:47913, spoken over real TCP to the built dorv-guard.

#include "core/json/json.h"
#include "tests/live/live_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace dorv::live {
namespace {

// The status request most tests send; `since` is an unsigned 64-bit count, so 0 is its lowest
// accepted value (-1 is refused further down).
constexpr std::string_view k_status = R"({"type":"status","since":0})";

// The whole status answer of a fresh state once the watch loop has sealed the built-in
// browsers; nothing in it depends on the clock.
constexpr std::string_view k_fresh_status = R"({"ok":true,"data":{"events":[],"extensionSeenAt":0,"seq":0,)"
    R"("snapshot":{"away":null,"awayLeftMs":7200000,"bankMs":0,"capMs":7200000,"earnedMsToday":0,"front":null,)"
    R"("level":"firm","lockKind":null,"lockText":null,"lockUntil":null,"lockedNow":false,"playMsToday":0,)"
    R"("playing":[],"pocketLeftMs":300000,"prefs":{"capMin":120,"emergencyMin":5,"notify":true,)"
    R"("sealStyle":"full","timer":true,"timerCorner":"topRight","unsealWaitMin":10,"warnMin":1,"workMin":25},)"
    R"("removals":[],"schedule":[],"scheduledNow":false,"sealed":[{"exes":["firefox.exe"],"name":"Firefox"},)"
    R"({"exes":["opera.exe"],"name":"Opera"},{"exes":["brave.exe"],"name":"Brave"},)"
    R"({"exes":["vivaldi.exe"],"name":"Vivaldi"},{"exes":["arc.exe"],"name":"Arc"},)"
    R"({"exes":["tor.exe"],"name":"Tor Browser"}],"sealedSites":[],"setupDone":false,"siteRemovals":[],)"
    R"("todayLog":[],"visits":[],"work":[],"workApp":null,"workForNextMs":1500000,"workMin":25,)"
    R"("workMsToday":0,"workSites":[]}}})";

// Seals Game; the pipelined test relies on it to see a later add of Game to the work list refused.
constexpr std::string_view k_add_game = R"({"type":"add","list":"sealed","app":{"name":"Game","exes":["game.exe"]}})";

// Wraps a parser message into the reply for an unreadable line, e.g. bad("missing field `since`")
// gives {"ok":false,"error":"bad request: missing field `since`"}. The text goes in unescaped, so
// it must hold no quote or backslash.
std::string bad(std::string_view text) { return R"({"ok":false,"error":"bad request: )" + std::string(text) + R"("})"; }
// The reply for a readable request the guard declines: the same shape, without the "bad request: "
// prefix.
std::string refused(std::string_view text) { return R"({"ok":false,"error":")" + std::string(text) + R"("})"; }

// Names of the rules on the sealed list of a status answer.
std::vector<std::string> sealed_names(std::string const& status_reply)
{
    std::vector<std::string> names;
    auto reply = json::parse(status_reply);
    // On a reply that does not parse, a non-fatal failure is recorded and no names are returned,
    // so the caller's find checks still run and report.
    if (!reply) {
        ADD_FAILURE() << reply.error() << ": " << status_reply;
        return names;
    }
    auto const* sealed = reply->find("data")->find("snapshot")->find("sealed");
    for (auto const& rule : sealed->as_array())
        names.push_back(rule.find("name")->as_string());
    return names;
}

// The first pass has to be awaited because the expected text already lists the six built-in
// browsers as sealed; without_run drops the start time, the only part that differs between runs.
TEST_F(LiveTest, StatusOfAFreshStateComesOutExactly)
{
    guard().wait_for_first_pass();
    Connection connection;
    EXPECT_EQ(without_run(connection.exchange(k_status)), k_fresh_status);
    // `since` beyond every event changes nothing in a state without events.
    EXPECT_EQ(without_run(connection.exchange(R"({"since":18446744073709551615,"type":"status"})")), k_fresh_status);
}

TEST_F(LiveTest, UnreadableLinesGetTheirPositionedTexts)
{
    struct Case {
        std::string line;
        std::string reply;
    };
    // Columns are 1-based and point at the offending character: in the trailing-comma case the
    // comma is character 27 and the closing brace 28, so column 28 is reported. A line of blanks,
    // including a no-break space, is reported like an empty line.
    std::vector<Case> const cases {
        { "", bad("EOF while parsing a value at line 1 column 0") },
        { " \t \xC2\xA0 ", bad("EOF while parsing a value at line 1 column 0") },
        { "{", bad("EOF while parsing an object at line 1 column 1") },
        { R"({"type":"status","since":0} x)", bad("trailing characters at line 1 column 29") },
        { R"({"type":"status","since":0,})", bad("trailing comma at line 1 column 28") },
        { R"({"type":"status"})", bad("missing field `since`") },
        { R"({"type":"status","since":-1})", bad("invalid value: integer `-1`, expected u64") },
        { R"({"since":0})", bad("missing field `type` at line 1 column 11") },
        { "[]", bad("missing field `type` at line 1 column 2") },
    };
    // One connection serves all cases so the closing status can show that no refusal ended it.
    Connection connection;
    for (auto const& c : cases)
        EXPECT_EQ(connection.exchange(c.line), c.reply) << "line: " << c.line;
    // None of them ended the connection.
    EXPECT_TRUE(connection.exchange(k_status).starts_with(R"({"ok":true,"data":{"events":[])"));
}

TEST_F(LiveTest, PipelinedLinesAreAnsweredInOrder)
{
    Connection connection;
    std::string const game_as_work = R"({"type":"add","list":"work","app":{"name":"Game","exes":["game.exe"]}})";
    // Five requests go out in one write: a status, a lone "{" on its own line, and three CR LF
    // terminated lines, so the replies must come back one per line in the order sent.
    connection.send(std::string(k_status) + "\n{\n" + std::string(k_add_game) + "\r\n" + game_as_work + "\r\n"
        + std::string(k_status) + "\r\n");
    EXPECT_TRUE(connection.line().value_or("").starts_with(R"({"ok":true,"data":)"));
    // The lone "{" is a whole line on its own, so it is refused without swallowing the add that
    // follows it.
    EXPECT_EQ(connection.line(), bad("EOF while parsing an object at line 1 column 1"));
    EXPECT_EQ(connection.line(), R"({"ok":true})");
    // The second add sees the first one's change: CR LF lines are whole requests too.
    EXPECT_EQ(connection.line(), refused("Game is sealed. Unseal it first."));
    auto const last = connection.line().value_or("");
    auto const names = sealed_names(last);
    EXPECT_NE(std::find(names.begin(), names.end(), "Game"), names.end()) << last;
    // The last reply is checked for a carriage return even though its request ended in CR LF.
    EXPECT_EQ(last.find('\r'), std::string::npos) << "replies end in a bare line feed";
}

TEST_F(LiveTest, ALastLineWithoutLineFeedIsAnsweredThenTheConnectionCloses)
{
    Connection connection;
    // The add has no line feed; shutting the write side marks the end of the stream, which is the
    // only thing that ends that last line.
    connection.send(std::string(k_status) + "\n" + std::string(k_add_game));
    connection.finish_sending();
    EXPECT_TRUE(connection.line().value_or("").starts_with(R"({"ok":true,"data":)"));
    EXPECT_EQ(connection.line(), R"({"ok":true})");
    // Nullopt here means the guard closed the connection after its second reply.
    EXPECT_EQ(connection.line(), std::nullopt);
}

TEST_F(LiveTest, ALongLineIsAnsweredInPiecesOf65536Bytes)
{
    // 70,000 bytes before the line feed: one JSON string far too long for one line.
    std::string const head = R"({"type":"status","since":0,"pad":")";
    std::string const tail = R"("})";
    // Pads the string so the whole line is exactly 70,000 bytes, as asserted just after.
    std::string const line = head + std::string(70000 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(line.size(), 70000u);
    Connection connection;
    connection.send(line + "\n" + std::string(k_status) + "\n");
    // The first 65,536 bytes are read as one line that stops inside the string, hence column
    // 65536. The remaining 4,464 bytes begin with x and fail as a second line at column 1, and the
    // status after them is still answered.
    EXPECT_EQ(connection.line(), bad("EOF while parsing a string at line 1 column 65536"));
    EXPECT_EQ(connection.line(), bad("expected value at line 1 column 1"));
    EXPECT_TRUE(connection.line().value_or("").starts_with(R"({"ok":true,"data":)"));
}

TEST_F(LiveTest, InvalidUtf8ClosesTheConnectionWithoutAReply)
{
    Connection connection;
    // The 0xFF byte is not valid UTF-8; the status before it is answered, and the add after it
    // should never take effect.
    connection.send(std::string(k_status) + "\n" + R"({"type":"status","since":0,"x":")" + "\xFF" + "\"}\n"
        + std::string(k_add_game) + "\n");
    EXPECT_TRUE(connection.line().value_or("").starts_with(R"({"ok":true,"data":)"));
    EXPECT_EQ(connection.line(), std::nullopt);
    // The line after it was never read.
    auto const names = sealed_names(Connection().exchange(k_status));
    // A fresh connection checks that Game was not sealed, which shows the line after the bad byte
    // was dropped.
    EXPECT_EQ(std::find(names.begin(), names.end(), "Game"), names.end());
}

TEST_F(LiveTest, SixtyFourConnectionsAtOnceAreAllAnswered)
{
    guard().wait_for_first_pass();
    std::vector<std::unique_ptr<Connection>> connections;
    // All 64 connections are opened before any request is sent.
    for (int i = 0; i < 64; ++i)
        connections.push_back(std::make_unique<Connection>());
    // Every connection is open and has its request in before any reply is read.
    for (auto& connection : connections)
        connection->send(std::string(k_status) + "\n");
    // Replies are read in connection order, while every request is already waiting.
    for (std::size_t i = 0; i < connections.size(); ++i)
        EXPECT_EQ(without_run(connections[i]->line().value_or("")), k_fresh_status) << "connection " << i;
}

TEST_F(LiveTest, AnAddIsSavedBeforeItsReplyAndARefusalSavesNothing)
{
    // The counter has to exist before the add, or the rename of that save would go unseen.
    SaveCounter saves(guard().data_dir());
    Connection connection;
    ASSERT_EQ(connection.exchange(k_add_game), R"({"ok":true})");
    // At least one, not exactly one: a periodic save of the watch loop may land in the same
    // window.
    EXPECT_GE(saves.take(), 1);
    // Read right after the reply: the file already holds the rule.
    std::string const saved = read_text(guard().state_file());
    auto state = json::parse(saved);
    ASSERT_TRUE(state) << state.error() << ": " << saved;
    auto const& sealed = state->find("sealed")->as_array();
    auto const game = std::find_if(sealed.begin(), sealed.end(), [](json::Value const& rule) {
        return rule.find("name")->as_string() == "Game";
    });
    ASSERT_NE(game, sealed.end()) << saved;
    EXPECT_EQ(json::write_compact_ordered(*game), R"({"name":"Game","exes":["game.exe"]})");

    // Each request is well-formed JSON that the guard declines by its own rules, not by the
    // parser.
    std::vector<std::pair<std::string, std::string>> const refusals {
        { R"({"type":"add","list":"sealed","app":{"name":"Chrome","exes":["chrome.exe"]}})",
            refused("Chrome and Edge are covered by the Dorv extension: seal sites there instead.") },
        { R"({"type":"remove","list":"sealed","app":"Game"})", refused("Type the sentence exactly to unseal.") },
        { R"({"type":"setLevel","level":"gentle"})", refused("Type the sentence exactly to make Dorv easier.") },
    };
    for (auto const& [request, reply] : refusals) {
        // The watch loop saves every tenth pass on its own; a refusal that saved would show up
        // at every try, that periodic save at most once in a row.
        int saving_tries = 0;
        // Breaks on the first try without a save; saving_tries reaches 3 only if all three tries
        // saved, which the periodic save alone cannot cause.
        for (int attempt = 0; attempt < 3; ++attempt) {
            saves.take();
            EXPECT_EQ(connection.exchange(request), reply);
            if (saves.take() == 0)
                break;
            ++saving_tries;
        }
        EXPECT_LT(saving_tries, 3) << "a refused request saved the state: " << request;
        // The file must still match, byte for byte, the text read right after the add.
        EXPECT_EQ(read_text(guard().state_file()), saved) << request;
    }
}

// 16 threads each add 4 work rules with unique names and programs, e.g. "App 3.1" with app3-1.exe,
// 64 rules in all.
TEST_F(LiveTest, ChangesFromManyConnectionsAtOnceAllLandAndAreSaved)
{
    constexpr int clients = 16;
    constexpr int adds = 4;
    std::vector<std::thread> threads;
    // Sized before any thread starts, and each thread writes only its own element, so the threads
    // share the vector without a lock.
    std::vector<std::vector<std::string>> replies(clients);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([c, &replies] {
            Connection connection;
            for (int a = 0; a < adds; ++a) {
                std::string const name = "App " + std::to_string(c) + "." + std::to_string(a);
                replies[static_cast<std::size_t>(c)].push_back(connection.exchange(R"({"type":"add","list":"work","app":{"name":")"
                    + name + R"(","exes":["app)" + std::to_string(c) + "-" + std::to_string(a) + R"(.exe"]}})"));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto const& client : replies)
        EXPECT_EQ(client, std::vector<std::string>(adds, R"({"ok":true})"));

    auto status = json::parse(Connection().exchange(k_status));
    ASSERT_TRUE(status);
    // Every one of the 64 adds must appear in the live state, not only the last from each client.
    EXPECT_EQ(status->find("data")->find("snapshot")->find("work")->as_array().size(), std::size_t { clients * adds });
    // Every add saved under the state lock, so the last save holds them all.
    auto saved = json::parse(read_text(guard().state_file()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->find("work")->as_array().size(), std::size_t { clients * adds });
}

TEST_F(LiveTest, AnHttpRequestToTheRequestPortChangesNothing)
{
    guard().wait_for_first_pass();
    std::string const body = R"({"type":"add","list":"sealed","app":{"name":"Web","exes":["web.exe"]}})";
    // The Content-Length counts the body plus its line feed, so the body is complete as HTTP
    // declares it.
    std::vector<std::string> const requests {
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:47913\r\nContent-Type: text/plain\r\nContent-Length: "
            + std::to_string(body.size() + 1) + "\r\n\r\n" + body + "\n",
        // A form post puts the body on a line of its own, as a browser may.
        "POST /x HTTP/1.0\n\n" + body + "\n",
    };
    for (auto const& request : requests) {
        Connection connection;
        connection.send(request);
        // An empty rest() means the guard closed the connection without sending a single byte.
        EXPECT_EQ(connection.rest(), "") << request;
    }
    EXPECT_EQ(without_run(Connection().exchange(k_status)), k_fresh_status);
    // Passes when the state file is absent or does not mention web.exe.
    EXPECT_FALSE(fs::exists(guard().state_file()) && read_text(guard().state_file()).find("web.exe") != std::string::npos);
}

TEST_F(LiveTest, ASecondRunWhileTheFirstListensSaysWhyAndExitsOne)
{
    // Same environment, so the second guard tries the ports the first already holds.
    ChildProcess second({ "run" }, guard().env(), guard().scratch() / "second");
    EXPECT_EQ(second.wait_until(Clock::now() + k_patience), 1);
    EXPECT_EQ(second.err(),
        "dorv-guard: can't listen on port 47913 (Address already in use (os error 98)). Is Dorv Guard already running?\n");
    EXPECT_EQ(second.out(), "");
    // The first guard goes on serving.
    EXPECT_TRUE(Connection().exchange(k_status).starts_with(R"({"ok":true,"data":)"));
    // The first guard must still be running after the second has given up.
    EXPECT_TRUE(guard().process().running());
}

}
}
