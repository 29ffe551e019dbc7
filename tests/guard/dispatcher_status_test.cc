/*
 * Tests the answer to a status request: the exact JSON text with keys in byte order, the window of
 * recent events and its seq counter, and the fields build_snapshot derives. These include lock
 * state, time left on visits, saturating minute conversions, the chosen work app and the front
 * program. DispatchTest cases send requests through the guard with a fake clock and a private data
 * folder, so they can also check that status writes no state file. The other cases call
 * build_snapshot and work_for_next_ms directly on a bare Engine.
 */
#include "core/engine/clock_reading.h"
#include "core/engine/event_log.h"
#include "core/engine/status.h"
#include "guard/request_server.h"
#include "tests/guard/dispatcher_fixture.h"
#include "tests/support/large_state.h"

#include <limits>

namespace dorv::test {
namespace {

using json::write_compact;

TEST_F(DispatchTest, FreshEngineStatusHasEveryKeyInByteOrderWithDefaults)
{
    Reply reply = send(request::Status { 0 });
    // Compared as one string, so any change of key order, default or spacing fails here. Some
    // defaults trace from the prefs: capMs 7200000 is capMin 120 times 60000, pocketLeftMs 300000
    // is emergencyMin 5 times 60000, and workForNextMs 1500000 is workMin 25 times 60000.
    EXPECT_EQ(data_text(reply),
        R"({"events":[],"extensionSeenAt":0,"seq":0,"snapshot":{"away":null,"awayLeftMs":7200000,)"
        R"("bankMs":0,"capMs":7200000,"earnedMsToday":0,"front":null,"level":"firm","lockKind":null,)"
        R"("lockText":null,"lockUntil":null,"lockedNow":false,"playMsToday":0,"playing":[],)"
        R"("pocketLeftMs":300000,"prefs":{"capMin":120,"emergencyMin":5,"notify":true,)"
        R"("sealStyle":"full","timer":true,"timerCorner":"topRight","unsealWaitMin":10,"warnMin":1,)"
        R"("workMin":25},"removals":[],"schedule":[],"scheduledNow":false,"sealed":[],)"
        R"("sealedSites":[],"setupDone":false,"siteRemovals":[],"todayLog":[],"visits":[],"work":[],)"
        R"("workApp":null,"workForNextMs":1500000,"workMin":25,"workMsToday":0,"workSites":[]},)"
        R"("startedAfterBootMs":0})");
    EXPECT_FALSE(reply.error);
    EXPECT_FALSE(saved()) << "status never saves";
}

TEST_F(DispatchTest, FilledSnapshotWritesNestedRecordsWithSortedKeys)
{
    Saved& s = guard.engine.saved;
    s.sealed.push_back(AppRule { "Steam", { "steam.exe" }, "C:\\Steam\\steam.exe" });
    s.work.push_back(AppRule { "VS Code", { "code.exe" }, std::nullopt });
    // A limit of 600000 with 100000 used gives the leftMs of 500000 checked below, and having a
    // limit marks the visit limited. Only app, leftMs, limited and pocket reach the output.
    s.visits.push_back(Visit { "Steam", false, 600000, 100000, false, 0 });
    s.removals.push_back(Removal { "Steam", 5 });
    s.site_removals.push_back(Removal { "youtube.com", 6 });
    s.sealed_sites = { "youtube.com" };
    s.work_sites = { "github.com" };
    s.today_log.push_back(Stretch { 1, 2, List::Work, "VS Code" });
    s.schedule.push_back(Window { 3, 60, 120 });
    s.away = Away { 7, 30, 8 };
    s.bank.bank_ms = 1000000;
    guard.engine.playing = { "Steam" };

    json::Value snap = snapshot();
    auto text = [&](char const* key) { return write_compact(*snap.find(key)); };
    // A rule with a path writes it. The work rule has none, so its path key is left out rather
    // than written as null.
    EXPECT_EQ(text("sealed"), R"([{"exes":["steam.exe"],"name":"Steam","path":"C:\\Steam\\steam.exe"}])");
    EXPECT_EQ(text("work"), R"([{"exes":["code.exe"],"name":"VS Code"}])");
    // No last work app is saved, so workApp is the first work rule.
    EXPECT_EQ(text("workApp"), R"({"exes":["code.exe"],"name":"VS Code"})");
    EXPECT_EQ(text("visits"), R"([{"app":"Steam","leftMs":500000,"limited":true,"pocket":false}])");
    EXPECT_EQ(text("removals"), R"([{"app":"Steam","at":5}])");
    EXPECT_EQ(text("siteRemovals"), R"([{"app":"youtube.com","at":6}])");
    EXPECT_EQ(text("sealedSites"), R"(["youtube.com"])");
    EXPECT_EQ(text("workSites"), R"(["github.com"])");
    EXPECT_EQ(text("todayLog"), R"([{"app":"VS Code","from":1,"list":"work","to":2}])");
    EXPECT_EQ(text("schedule"), R"([{"days":3,"fromMin":60,"toMin":120}])");
    // The away record's fields come out under sorted keys, with countedMs first.
    EXPECT_EQ(text("away"), R"({"countedMs":8,"from":7,"minutes":30})");
    EXPECT_EQ(text("playing"), R"(["Steam"])");
}

// The status reply is written straight into its envelope; the line the request server sends is
// the one the same data as a value would have given.
TEST_F(DispatchTest, StatusReplyLineIsTheOneItsValueGives)
{
    guard.engine = large_engine(clock.now_ms());
    Reply const reply = send(request::Status { 7 });
    ASSERT_TRUE(reply.text);
    // reply_text passes a reply's prewritten text through, and wrapping the parsed data in
    // Reply::success must give the same bytes. So the direct writer and the value writer agree,
    // even on a large state.
    EXPECT_EQ(reply_text(reply), *reply.text);
    EXPECT_TRUE(reply_text(Reply::success(data(reply))) == *reply.text);
}

TEST_F(DispatchTest, EventsAfterSinceAndSeq)
{
    // Sixty events overflow the kept window: only the last 50 come back, app11 to app60, while seq
    // keeps counting all 60.
    for (int i = 1; i <= 60; ++i)
        push_event(guard.engine, Event { EventType::Sealed, "app" + std::to_string(i), 0 });

    json::Value const all = data(send(request::Status { 0 }));
    auto const& events = all.find("events")->as_array();
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().find("app")->as_string(), "app11");
    EXPECT_EQ(events.back().find("app")->as_string(), "app60");
    EXPECT_EQ(all.find("seq")->as_uint(), 60u);

    // since is a seq, and only events numbered above it come back. So 55 gives events 56 to 60,
    // five of them, while 60 or more gives none, the u64 maximum included. seq stays 60 in each
    // answer.
    struct Case {
        u64 since;
        std::size_t count;
    } const cases[] = { { 55, 5 }, { 59, 1 }, { 60, 0 }, { 61, 0 }, { std::numeric_limits<u64>::max(), 0 } };
    for (auto const& c : cases) {
        json::Value const reply = data(send(request::Status { c.since }));
        EXPECT_EQ(reply.find("events")->as_array().size(), c.count) << "since " << c.since;
        EXPECT_EQ(reply.find("seq")->as_uint(), 60u);
    }
}

TEST_F(DispatchTest, EventFormsNameTheirTypeAndOnlyWarningsCarryLeftMs)
{
    push_event(guard.engine, Event { EventType::Sealed, "Steam", 0 });
    // Only the warning writes a leftMs. The other types write app and type alone, and each push
    // raises seq by one.
    push_event(guard.engine, Event { EventType::Warning, "Steam", 60000 });
    push_event(guard.engine, Event { EventType::Ended, "Steam", 0 });
    push_event(guard.engine, Event { EventType::Unsealed, "Discord", 0 });
    json::Value const reply = data(send(request::Status { 0 }));
    EXPECT_EQ(write_compact(*reply.find("events")),
        R"([{"app":"Steam","type":"sealed"},{"app":"Steam","leftMs":60000,"type":"warning"},)"
        R"({"app":"Steam","type":"ended"},{"app":"Discord","type":"unsealed"}])");
    EXPECT_EQ(reply.find("seq")->as_uint(), 4u);
}

TEST(WorkForNext, TenMinutesOfPlayOrWhatTheCapLeaves)
{
    Prefs prefs; // workMin 25, capMin 120
    EXPECT_EQ(work_for_next_ms(0, prefs), 1500000u);
    // The cap leaves 7200000 minus 7000000 = 200000 ms, a third of ten minutes of play, so a third
    // of the 1500000 ms of work is asked: 500000.
    EXPECT_EQ(work_for_next_ms(7000000, prefs), 500000u);
    // At or past the cap no play is left to earn, so no work is asked rather than a wrapped
    // amount.
    EXPECT_EQ(work_for_next_ms(7200000, prefs), 0u);
    EXPECT_EQ(work_for_next_ms(9000000, prefs), 0u);
    prefs.work_min = 0;
    EXPECT_EQ(work_for_next_ms(0, prefs), 0u);
    // Settings far beyond their limits must not wrap or overflow the conversion.
    prefs.work_min = std::numeric_limits<u64>::max();
    prefs.cap_min = std::numeric_limits<u64>::max();
    EXPECT_EQ(work_for_next_ms(0, prefs), std::numeric_limits<u64>::max());
    // With play at the maximum the cap leaves nothing, so the saturated settings still give zero.
    EXPECT_EQ(work_for_next_ms(std::numeric_limits<u64>::max(), prefs), 0u);
}

// One row per lock situation. The inputs are the engine's level, lock end, key and whether the
// schedule window covers the clock. The rest are the expected JSON texts of lockUntil, lockKind
// and lockText, the two flags and the pocket time left.
struct LockCase {
    char const* what;
    Level level;
    std::optional<u64> lock_until;
    LockKey key;
    bool schedule_in_force;
    char const* lock_until_text;
    char const* lock_kind;
    char const* lock_text;
    bool locked_now;
    bool scheduled_now;
    u64 pocket_left_ms;
};

TEST(BuildSnapshot, LockFieldsFollowTheLockAtTheStatusTime)
{
    u64 const t = 1000000;
    LockKey text_key { LockKind::Text, "abc", "", "", 0 };
    // The text key's second field is what lockText shows. A password key yields a null lockText,
    // so its fields never reach the snapshot.
    LockKey password_key { LockKind::Password, "", "salt", std::string(64, 'a'), 0 };
    // A lock ending exactly at t has already run out: lockUntil goes null and nothing is locked. A
    // lock ending one ms later still holds. A schedule range in force keeps lockedNow true after
    // the lock ends. Level locked on its own leaves lockedNow false but the pocket at 0.
    LockCase const cases[] = {
        { "no lock", Level::Firm, std::nullopt, {}, false, "null", "null", "null", false, false, 300000 },
        { "text lock on", Level::Firm, t + 1, text_key, false, "1000001", "\"text\"", "\"abc\"", true, false, 300000 },
        { "password lock on", Level::Firm, t + 1, password_key, false, "1000001", "\"password\"", "null", true, false, 300000 },
        { "lock ran out", Level::Firm, t, text_key, false, "null", "null", "null", false, false, 300000 },
        { "ran out, range in force", Level::Firm, t - 1, text_key, true, "null", "null", "null", true, true, 300000 },
        { "level locked alone", Level::Locked, std::nullopt, {}, false, "null", "null", "null", false, false, 0 },
    };
    for (auto const& c : cases) {
        Engine engine;
        engine.saved.level = c.level;
        engine.saved.lock_until = c.lock_until;
        engine.saved.lock_key = c.key;
        engine.saved.schedule.push_back(Window { 1, 0, 600 }); // Monday 00:00–10:00
        // Minute 60 lies inside the window's 0 to 600 range. One day later, 1440 + 60, lies
        // outside it.
        set_clock(engine, c.schedule_in_force ? 60 : 1440 + 60, 0);
        json::Value snap = snapshot_to_value(build_snapshot(engine, t));
        SCOPED_TRACE(c.what);
        EXPECT_EQ(write_compact(*snap.find("lockUntil")), c.lock_until_text);
        EXPECT_EQ(write_compact(*snap.find("lockKind")), c.lock_kind);
        EXPECT_EQ(write_compact(*snap.find("lockText")), c.lock_text);
        EXPECT_EQ(snap.find("lockedNow")->as_bool(), c.locked_now);
        EXPECT_EQ(snap.find("scheduledNow")->as_bool(), c.scheduled_now);
        EXPECT_EQ(snap.find("pocketLeftMs")->as_uint(), c.pocket_left_ms);
    }
}

TEST(BuildSnapshot, VisitTimeLeft)
{
    Engine engine;
    engine.saved.level = Level::Locked;
    engine.saved.bank.bank_ms = 900000;
    engine.saved.bank.pocket_used_ms = 100000;
    // Defaults give 5 emergency minutes, 300000 ms, of which 100000 are used, so 200000 are left.
    // A bank visit with no limit shows the whole 900000-ms bank. Limited visits show their limit
    // minus what they used, floored at 0.
    engine.saved.visits = {
        Visit { "Bank", false, std::nullopt, 0, false, 0 },
        Visit { "Pocket", true, std::nullopt, 0, false, 0 },
        Visit { "Short", false, 600000, 500000, false, 0 },
        Visit { "Overrun", false, 600000, 700000, false, 0 },
        Visit { "PocketLimited", true, 1000000, 0, false, 0 },
    };
    Snapshot s = build_snapshot(engine, 0);
    ASSERT_EQ(s.visits.size(), 5u);
    EXPECT_EQ(s.visits[0], (VisitStatus { "Bank", false, 900000, false }));
    // Emergency minutes left show on a pocket visit even on level locked.
    EXPECT_EQ(s.visits[1], (VisitStatus { "Pocket", true, 200000, false }));
    EXPECT_EQ(s.visits[2], (VisitStatus { "Short", false, 100000, true }));
    EXPECT_EQ(s.visits[3], (VisitStatus { "Overrun", false, 0, true }));
    // A limited pocket visit shows the smaller of its 1000000 ms left and the 200000 ms of
    // emergency time left.
    EXPECT_EQ(s.visits[4], (VisitStatus { "PocketLimited", true, 200000, true }));
    // Level locked gives the snapshot no pocket time, even though the pocket visit above still
    // shows its 200000.
    EXPECT_EQ(s.pocket_left_ms, 0u);

    engine.saved.bank.pocket_used_ms = 400000; // more than the 5 emergency minutes
    // 400000 used of 300000 clamps to 0 instead of wrapping.
    EXPECT_EQ(build_snapshot(engine, 0).visits[1].left_ms, 0u);
}

TEST(BuildSnapshot, MinuteSettingsBeyondRangeSaturateInsteadOfWrapping)
{
    // 2^64 / 60000 minutes and more would wrap to small numbers if multiplied plainly.
    u64 const huge = std::numeric_limits<u64>::max() / 60000 + 1;
    Engine engine;
    engine.saved.prefs.cap_min = huge;
    engine.saved.prefs.emergency_min = huge;
    engine.saved.bank.pocket_used_ms = 1;
    engine.saved.visits = { Visit { "Pocket", true, std::nullopt, 0, false, 0 } };
    Snapshot s = build_snapshot(engine, 0);
    EXPECT_EQ(s.cap_ms, std::numeric_limits<u64>::max());
    // The cap saturates at the u64 maximum. Emergency time saturates too, and the 1 ms used comes
    // off it, giving max minus 1 for both the snapshot and the pocket visit.
    EXPECT_EQ(s.pocket_left_ms, std::numeric_limits<u64>::max() - 1);
    EXPECT_EQ(s.visits[0].left_ms, std::numeric_limits<u64>::max() - 1);
    // With the bank far from the cap, the next ten minutes of play cost the usual work.
    EXPECT_EQ(s.work_for_next_ms, 1500000u);
}

TEST(BuildSnapshot, AwayLeftAndWorkApp)
{
    Engine engine;
    engine.saved.bank.away_ms_today = 7000000;
    // Away time has a 7200000-ms allowance: 7000000 used leaves 200000, and anything at or past it
    // leaves 0.
    EXPECT_EQ(build_snapshot(engine, 0).away_left_ms, 200000u);
    engine.saved.bank.away_ms_today = 7200000;
    EXPECT_EQ(build_snapshot(engine, 0).away_left_ms, 0u);
    engine.saved.bank.away_ms_today = 9000000;
    EXPECT_EQ(build_snapshot(engine, 0).away_left_ms, 0u);

    // With no work rules there is no work app at all.
    EXPECT_FALSE(build_snapshot(engine, 0).work_app);
    engine.saved.work = { AppRule { "Word", { "winword.exe" }, {} }, AppRule { "Code", { "code.exe" }, {} } };
    EXPECT_EQ(build_snapshot(engine, 0).work_app->name, "Word");
    engine.saved.last_work_app = "Code";
    EXPECT_EQ(build_snapshot(engine, 0).work_app->name, "Code");
    engine.saved.last_work_app = "code"; // names compare exactly
    EXPECT_EQ(build_snapshot(engine, 0).work_app->name, "Word");
    engine.saved.last_work_app = "Gone";
    // A last work app that names no rule falls back to the first rule.
    EXPECT_EQ(build_snapshot(engine, 0).work_app->name, "Word");
}

TEST(BuildSnapshot, FrontNeedsAFreshReportAndPrefersSealed)
{
    Engine engine;
    engine.saved.sealed = { AppRule { "Game", { "both.exe" }, {} } };
    engine.saved.work = { AppRule { "Tool", { "both.exe" }, {} }, AppRule { "Code", { "code.exe" }, {} } };
    u64 const at = 5000000;
    // The reported name differs in case from the rules' exe and still matches. Being in both
    // lists, it resolves to the sealed rule.
    engine.report = ForegroundReport { "Both.exe", {}, 0, at };

    // A report counts as fresh for 10000 ms: exactly at + 10000 it still shows, one ms later it
    // does not.
    EXPECT_EQ(build_snapshot(engine, at + 10000).front, (FrontApp { "Game", List::Sealed }));
    EXPECT_FALSE(build_snapshot(engine, at + 10001).front);
    // A report stamped later than the status time counts as brand new.
    EXPECT_TRUE(build_snapshot(engine, at - 5000).front);

    engine.report->front_exe = "code.exe";
    EXPECT_EQ(build_snapshot(engine, at).front, (FrontApp { "Code", List::Work }));
    EXPECT_EQ(write_compact(*snapshot_to_value(build_snapshot(engine, at)).find("front")),
        R"({"app":"Code","list":"work"})");
    engine.report->front_exe = "other.exe";
    // An exe that no rule lists, or no front exe at all, gives a null front.
    EXPECT_FALSE(build_snapshot(engine, at).front);
    engine.report->front_exe.reset();
    EXPECT_FALSE(build_snapshot(engine, at).front);
}

TEST_F(DispatchTest, StatusUsesItsOwnClockReadingAndTheFrameStoresTheMinute)
{
    // A range on Monday 09:00–10:00; the fake clock starts on a Monday at 00:00.
    guard.engine.saved.schedule.push_back(Window { 1, 540, 600 });
    EXPECT_FALSE(snapshot().find("scheduledNow")->as_bool());
    // The fake clock starts at minute 0, before the 540 to 600 range. Minute 550 lies inside it,
    // and each status reads the clock afresh.
    clock.set_minute_of_week(550);
    json::Value snap = snapshot();
    EXPECT_TRUE(snap.find("scheduledNow")->as_bool());
    // A range in force also makes lockedNow true.
    EXPECT_TRUE(snap.find("lockedNow")->as_bool());
}

}
}
