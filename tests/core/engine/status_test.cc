#include "core/engine/status.h"

#include "core/apps/rules.h"
#include "core/engine/clock_reading.h"
#include "core/json/json.h"
#include "tests/support/large_state.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

// The last keys of an answer, as written: the run comes after the snapshot.
std::string write_compact_tail(json::Value const& reply)
{
    std::string const text = json::write_compact(reply);
    return text.substr(text.rfind("}," ) + 2);
}

// The status answer writes the state's lists straight into the reply; it must say exactly what
// the snapshot says, on a state where every part of it is filled in.
TEST(StatusReply, SaysWhatTheSnapshotSays)
{
    u64 const t = 1714550400000;
    Engine engine = new_engine(Saved {});
    Saved& s = engine.saved;
    s.bank.day = "2024-05-01";
    s.bank.bank_ms = 900000;
    s.bank.work_ms_today = 120000;
    s.sealed = { app_rule("Game", { "game.exe", "game.helper.exe" }), app_rule("Movie", { "movie.exe" }) };
    s.sealed[1].path = "C:\\Movies\\movie.exe";
    s.work = { app_rule("Code", { "code.exe" }), app_rule("Word", { "winword.exe" }) };
    s.last_work_app = "Word";
    s.visits = { Visit { "Game", false, 300000, 60000, false, t }, Visit { "Movie", true, std::nullopt, 0, false, t } };
    s.removals = { { "Movie", t + 60000 } };
    s.sealed_sites = { "video.example" };
    s.work_sites = { "docs.example" };
    s.site_removals = { { "video.example", t + 1000 } };
    s.away = Away { t - 60000, 30, 60000 };
    s.today_log = { Stretch { t - 7000, t - 5000, List::Work, "Code" }, Stretch { t - 5000, t, List::Sealed, "Game" } };
    s.schedule = { Window { 1, 0, 600 } };
    s.level = Level::Firm;
    s.lock_until = t + 3600000;
    s.lock_key = LockKey { LockKind::Text, "let me", "", "", 0 };
    s.setup_done = true;
    engine.playing = { "Game" };
    engine.report = ForegroundReport { "Game.exe", { "game.exe" }, 0, t };
    engine.event_log.emplace_back(1, Event { EventType::Warning, "Game", 5000 });
    engine.next_seq = 2;
    set_clock(engine, 60, 0);

    json::Value reply = status_reply(engine, 0, t, 42);
    ASSERT_TRUE(reply.find("snapshot"));
    EXPECT_EQ(json::write_compact(*reply.find("snapshot")), json::write_compact(snapshot_to_value(build_snapshot(engine, t))));
    EXPECT_EQ(json::write_compact(*reply.find("events")), R"([{"app":"Game","leftMs":5000,"type":"warning"}])");
}

// The answer says which run of the guard gives it: when the run started, counted from the
// system's start. The numbers of its events start at 1.
TEST(StatusReply, SaysWhichRunOfTheGuardAnswers)
{
    u64 const t = 1714550400000;
    Engine engine = new_engine(Saved {});
    engine.started_after_boot_ms = 86405000;
    json::Value const reply = status_reply(engine, 0, t, 0);
    EXPECT_EQ(write_compact_tail(reply), R"("startedAfterBootMs":86405000})");
    EXPECT_EQ(reply.find("seq")->as_uint(), 0u);
    // The same run names itself the same whenever it is asked, the wall clock set back or on.
    for (u64 const later : { t + 60000, t - 600000 })
        EXPECT_EQ(write_compact_tail(status_reply(engine, 0, later, 0)), R"("startedAfterBootMs":86405000})") << later;
}

// The answer for the largest state a user can build, with a text lock on, a program in front and
// fifty events: its size and fingerprint are those of the answer before it was written straight
// from the state (when it was built as a value and written with write_compact), with the run's
// key after the snapshot. Read back and
// written again with sorted keys, it is the same text: every object's keys are in byte order.
TEST(StatusReply, LargestAnswerKeepsItsBytes)
{
    u64 const t = 1716950000000;
    Engine const engine = test::large_engine(t);
    struct Case {
        u64 since;
        u64 t;
        u64 extension_seen_at;
        std::size_t size;
        std::uint64_t fingerprint;
    } const cases[] = {
        { 0, t, 1716949000000, 3424076u, 6532119298257288350u },
        { 40, t + 1, 0, 3412404u, 12052749689526564516u },
    };
    for (auto const& c : cases) {
        std::string const text = status_reply_text(engine, c.since, c.t, c.extension_seen_at);
        EXPECT_EQ(text.size(), c.size) << c.since;
        EXPECT_EQ(test::text_fingerprint(text), c.fingerprint) << c.since;
        auto read = json::parse(text);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(json::write_compact(*read) == text) << c.since;
        // After what a caller put first, in memory of its own that turns out too small: the
        // same bytes.
        std::string buffer = "head";
        buffer.reserve(64);
        std::string const after = status_reply_text(engine, c.since, c.t, c.extension_seen_at, std::move(buffer));
        EXPECT_TRUE(after == "head" + text) << c.since;
    }
}

}
}
