// The native-messaging relay (`dorv-guard chrome-extension://…/`) in front of a live guard.

#include "core/json/json.h"
#include "guard/store.h"
#include "tests/live/live_guard.h"
#include "tests/support/full_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace dorv::live {
namespace {

constexpr std::string_view k_status = R"({"type":"status","since":0})";
constexpr std::string_view k_bad_message = R"({"ok":false,"error":"bad message"})";
constexpr std::string_view k_not_running = R"({"ok":false,"error":"guard-not-running"})";

bool has_game_sealed(std::string const& status_reply)
{
    auto reply = json::parse(status_reply);
    if (!reply || reply->find("data")->is_null()) {
        ADD_FAILURE() << status_reply;
        return false;
    }
    for (auto const& rule : reply->find("data")->find("snapshot")->find("sealed")->as_array()) {
        if (rule.find("name")->as_string() == "Game")
            return json::write_compact(*rule.find("exes")) == R"(["game.exe"])";
    }
    return false;
}

TEST_F(LiveTest, RelayedMessagesGetTheGuardsAnswers)
{
    guard().wait_for_first_pass();
    Relay relay(guard());
    EXPECT_EQ(relay.exchange(k_status), Connection().exchange(k_status));

    // An empty message is no JSON value; the relay answers it itself and goes on.
    relay.send("");
    auto const empty = relay.reply();
    EXPECT_EQ(empty, k_bad_message);
    EXPECT_EQ(empty.value_or("").size(), 34u);

    // Blanks, another key order and a repeated key: the guard gets one compact line with the
    // last `list` only (it would refuse a duplicate field), so Game lands on the sealed list.
    EXPECT_EQ(relay.exchange(R"( { "list" : "work", "app" : { "exes" : [ "game.exe" ], "name" : "Game" },)"
                             R"( "type" : "add", "list" : "sealed" } )"),
        R"({"ok":true})");
    EXPECT_TRUE(has_game_sealed(Connection().exchange(k_status)));

    // Any JSON value is passed on; the guard's own refusal comes back.
    EXPECT_EQ(relay.exchange(R"({"type":"status"})"), R"({"ok":false,"error":"bad request: missing field `since`"})");
    // A message the request server would cut into several lines is not passed on at all.
    std::string const long_message = R"({"type":"status","since":0,"pad":")" + std::string(70000, 'x') + R"("})";
    EXPECT_EQ(relay.exchange(long_message), k_bad_message);
    EXPECT_EQ(relay.exchange(k_status), Connection().exchange(k_status));

    relay.process().close_stdin();
    EXPECT_EQ(relay.process().wait_until(Clock::now() + k_patience), 0);
    EXPECT_EQ(relay.process().err(), "");
}

TEST_F(LiveTest, AStatusTooLargeForTheBrowserIsRefusedAndTheChannelStaysOpen)
{
    guard().stop();
    ASSERT_TRUE(save_store(guard().data_dir(), test::full_lists("relaybig" + std::to_string(::getpid()))));
    guard().start();
    std::size_t const direct = Connection().exchange(k_status).size();
    ASSERT_GT(direct, 1048576u);

    Relay relay(guard());
    std::string const refused = relay.exchange(k_status);
    std::string const head = R"({"ok":false,"error":"Dorv Guard's answer is too large for the browser ()";
    std::string const tail = R"( bytes; at most 1048576)."})";
    ASSERT_TRUE(refused.starts_with(head) && refused.ends_with(tail)) << refused.substr(0, 200);
    std::size_t const relayed = std::stoul(refused.substr(head.size()));
    EXPECT_GT(relayed, 1048576u);
    EXPECT_LT(relayed, direct + 100) << "the size of the guard's answer";

    // The channel and the relay's connection to the guard go on.
    EXPECT_EQ(relay.exchange(R"({"type":"status"})"), R"({"ok":false,"error":"bad request: missing field `since`"})");
    EXPECT_EQ(relay.exchange(R"({"type":"add","list":"work","app":{"name":"One more","exes":["one-more.exe"]}})"),
        R"({"ok":false,"error":"500 work programs is the most."})");
    EXPECT_TRUE(relay.process().running());
    relay.process().close_stdin();
    EXPECT_EQ(relay.process().wait_until(Clock::now() + k_patience), 0);
    EXPECT_EQ(relay.process().err(), "");
}

TEST_F(LiveTest, TheRelayReachesARestartedGuard)
{
    Relay relay(guard());
    ASSERT_EQ(relay.exchange(R"({"type":"add","list":"sealed","app":{"name":"Game","exes":["game.exe"]}})"), R"({"ok":true})");

    // The relay's connection is dead after the restart; its second attempt connects anew.
    guard().restart();
    EXPECT_TRUE(has_game_sealed(relay.exchange(k_status))) << "answered by the new guard from the saved state";

    guard().stop();
    auto const down = relay.exchange(k_status);
    EXPECT_EQ(down, k_not_running);
    EXPECT_EQ(down.size(), 40u);

    guard().start();
    EXPECT_TRUE(has_game_sealed(relay.exchange(k_status)));
    EXPECT_TRUE(relay.process().running());
}

}
}
