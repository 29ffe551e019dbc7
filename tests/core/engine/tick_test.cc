/*
 * Tests the periodic pass tick(e, procs, clock), which updates the engine from one clock reading
 * and process snapshot and returns the pids to close. Each pass measures the time since the
 * previous pass: none on the first, at most 5000 ms, never negative. It spends that time on visits
 * from the bank or emergency minutes, credits work from a fresh foreground report, applies due
 * unseals, rolls the day forward, and records tries and events. The fixture keeps the engine,
 * snapshot and clock between calls, so each test's passes run in order against shared state;
 * seal_browsers_once is tested alongside.
 */
#include "core/engine/tick.h"

#include "core/apps/rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dorv {
namespace {

using Pids = std::vector<u32>;

constexpr u64 k_start = 1714550400000; // 2024-05-01 08:00 UTC

// Starts the guard with two sealed rules and one work rule, the clock at k_start on the stored
// day, and no processes.
class Tick : public testing::Test {
protected:
    Tick()
    {
        e.saved.bank.day = "2024-05-01";
        e.saved.sealed = { app_rule("Game", { "game.exe" }), app_rule("Movie", { "movie.exe" }) };
        e.saved.work = { app_rule("Code", { "code.exe" }) };
        clock.now_ms = k_start;
        clock.today = "2024-05-01";
    }

    // One pass `advance` ms after the previous reading.
    Pids pass(u64 advance = 1000)
    {
        // The clock moves before the tick, so the pass sees advance ms of elapsed time, subject to
        // its own cap.
        clock.now_ms += advance;
        return tick(e, procs, clock);
    }

    // A first pass so that the next one counts elapsed time.
    void prime() { tick(e, procs, clock); }

    void run(std::string exe, u32 pid) { procs.push_back({ std::move(exe), pid }); }
    void open_visit(std::string app, bool pocket = false, std::optional<u64> limit = std::nullopt)
    {
        e.saved.visits.push_back(Visit { .app = std::move(app), .pocket = pocket, .limit_ms = limit, .seen_at = clock.now_ms });
    }
    void report(std::optional<std::string> front, std::vector<std::string> visible = {}, u64 idle = 0)
    {
        // received_at is the current clock, so the report is fresh at the next pass unless a test
        // sets it back.
        e.report = ForegroundReport { std::move(front), std::move(visible), idle, clock.now_ms };
    }
    std::vector<Event> events() const
    {
        std::vector<Event> out;
        // Only the events are kept; sequence numbers are checked on their own where needed.
        for (auto const& [seq, ev] : e.event_log)
            out.push_back(ev);
        return out;
    }
    Visit const* visit(std::string_view app) const
    {
        for (auto const& v : e.saved.visits)
            if (v.app == app)
                return &v;
        return nullptr;
    }

    Engine e = new_engine(Saved {});
    ProcessSnapshot procs;
    ClockReading clock;
};

TEST_F(Tick, FirstPassCountsNoTimeButClosesAndUnseals)
{
    e.saved.bank.bank_ms = 100000;
    // Matching ignores case, and a helper named with the rule's stem followed by a dot is closed
    // along with the program.
    run("GAME.EXE", 11);
    run("Game.Launcher.exe", 12);
    run("movie.exe", 13);
    run("notes.exe", 14);
    // Movie has an open visit, so movie.exe is not closed; notes.exe matches no rule.
    open_visit("Movie");
    // A due removal of a rule that isn't listed still logs an Unsealed event, and it comes before
    // the Sealed one.
    e.saved.removals = { { "Gone", k_start } };

    // Within the rule, the pids come back in snapshot order.
    EXPECT_EQ(tick(e, procs, clock), (Pids { 11, 12 }));
    // No earlier tick exists, so nothing is spent.
    EXPECT_EQ(e.saved.bank.bank_ms, 100000u);
    EXPECT_EQ(visit("Movie")->played_ms, 0u);
    EXPECT_EQ(e.playing, std::vector<std::string> { "Movie" }) << "in use although nothing was spent";
    EXPECT_EQ(e.saved.bank.tries_today.at("Game"), 1u);
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Unsealed, "Gone", 0 }, { EventType::Sealed, "Game", 0 } }));
    // The first logged event gets sequence number 1.
    EXPECT_EQ(e.event_log.front().first, 1u);
    EXPECT_EQ(e.last_tick_at, k_start);
}

// The pass keeps an index of the sealed exe names between passes; any change of the list
// must show at the very next pass.
TEST_F(Tick, AChangedSealedListCountsAtTheNextPass)
{
    run("game.exe", 11);
    run("Chat.Helper.exe", 12);
    run("movie.exe", 13);
    EXPECT_EQ(pass(), (Pids { 11, 13 }));

    e.saved.sealed[0].exes = { "chat.exe" }; // same length, other name
    EXPECT_EQ(pass(), (Pids { 12, 13 }));

    std::swap(e.saved.sealed[0], e.saved.sealed[1]);
    EXPECT_EQ(pass(), (Pids { 13, 12 })) << "closed in the order of the rules";

    e.saved.sealed.push_back(app_rule("Both", { "chat.helper.exe", "game.exe" }));
    // Processes under one rule come in snapshot order, 11 before 12, not in the order of the
    // rule's exe names.
    EXPECT_EQ(pass(), (Pids { 13, 12, 11, 12 })) << "a process on two rules is named by each";

    e.saved.sealed.clear();
    EXPECT_EQ(pass(), Pids {});
}

TEST_F(Tick, ElapsedTimeIsCappedAndNeverNegative)
{
    e.saved.bank.bank_ms = 100000;
    run("movie.exe", 13);
    open_visit("Movie");
    prime();

    // 8000 ms elapsed counts as 5000. A clock step back counts as zero and resets the last tick to
    // the earlier reading.
    pass(8000);
    EXPECT_EQ(visit("Movie")->played_ms, 5000u);
    pass(5000);
    EXPECT_EQ(visit("Movie")->played_ms, 10000u);
    clock.now_ms -= 3000; // the clock stepped back
    pass(0);
    EXPECT_EQ(visit("Movie")->played_ms, 10000u);
    EXPECT_EQ(e.last_tick_at, clock.now_ms);
    pass(1000);
    EXPECT_EQ(visit("Movie")->played_ms, 11000u);
    // 11000 ms were played in all, taken from 100000 in the bank, and they form one Sealed stretch
    // in the timeline.
    EXPECT_EQ(e.saved.bank.bank_ms, 89000u);
    EXPECT_EQ(e.saved.bank.play_ms_today, 11000u);
    ASSERT_EQ(e.saved.today_log.size(), 1u);
    EXPECT_EQ(e.saved.today_log[0].app, "Movie");
    EXPECT_EQ(e.saved.today_log[0].list, List::Sealed);
}

TEST_F(Tick, FirstRunSealsOnlyBrowsersThatDoNotRun)
{
    e.saved.sealed.clear();
    // A browser that is running stays off the sealed list, whatever its letter case, and the
    // others are added.
    run("FireFox.exe", 5);
    seal_browsers_once(e, procs);
    EXPECT_TRUE(e.saved.browsers_sealed);
    std::vector<std::string> names;
    for (auto const& r : e.saved.sealed)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string> { "Opera", "Brave", "Vivaldi", "Arc", "Tor Browser" }));

    procs.clear();
    // browsers_sealed is now set, so a second call adds nothing even with no browser running.
    e.saved.sealed.clear();
    seal_browsers_once(e, procs);
    EXPECT_TRUE(e.saved.sealed.empty()) << "the first run happens once for good";
}

// Names as long as any process can give itself, in any letter case, are judged as the whole
// name lowered would be: a helper "game.<anything>.exe" is closed with its program, a name that
// only begins like a rule's is not, and neither is a browser that runs under a long name.
TEST_F(Tick, LongNamesInAnyCaseCloseOnlyWhatTheirWholeNameMatches)
{
    // Every name built here is at least 131072 characters long.
    std::string const dots(131072, '.');
    std::string const xs(131072, 'X');
    run("GAME." + xs + ".EXE", 1);
    run("MOVIE" + dots + "EXE", 2); // "movie" + dots, then "exe": the stem is "movie" + a dot
    run("game.exe" + xs, 3);
    run("GAME" + xs + ".EXE", 4);
    run(dots + ".exe", 5);
    run("Movie.Exe", 6);
    run("FIREFOX." + xs + ".EXE", 7);
    e.saved.browsers_sealed = false;
    seal_browsers_once(e, procs);
    EXPECT_EQ(find_app_rule(e.saved.sealed, "Firefox"), nullptr) << "a browser in use stays free";
    EXPECT_NE(find_app_rule(e.saved.sealed, "Opera"), nullptr);
    Pids closed = pass();
    std::sort(closed.begin(), closed.end());
    // Closed are the long helper of game.exe, the dotted movie name and Movie.Exe. Left alone are
    // a name with text after .exe, a stem longer than game, a name of only dots and the running
    // browser.
    EXPECT_EQ(closed, (Pids { 1, 2, 6 }));
}

TEST_F(Tick, OneTryAndOneEventPerFiveSecondWindow)
{
    run("game.exe", 11);
    // prime already closes pid 11 and records the first try and Sealed event.
    prime();
    EXPECT_EQ(pass(1000), Pids { 11 });
    EXPECT_EQ(pass(1000), Pids { 11 });
    EXPECT_EQ(e.saved.bank.tries_today.at("Game"), 1u);
    EXPECT_EQ(events().size(), 1u);

    EXPECT_EQ(pass(5000), Pids { 11 }); // exactly 5000 after the last close: same try
    EXPECT_EQ(e.saved.bank.tries_today.at("Game"), 1u);
    // Each pass moves the latest close, so a new try is counted only when more than 5000 ms have
    // passed since the previous close.
    EXPECT_EQ(pass(5001), Pids { 11 });
    EXPECT_EQ(e.saved.bank.tries_today.at("Game"), 2u);
    EXPECT_EQ(events(), (std::vector<Event>(2, Event { EventType::Sealed, "Game", 0 })));

    // A recorded close at time 0 never holds back a try.
    e.last_closed_at["Game"] = 0;
    pass(1000);
    EXPECT_EQ(e.saved.bank.tries_today.at("Game"), 3u);
}

TEST_F(Tick, BankVisitRunsDryAndEndsInTheSamePass)
{
    // With no warning, Ended is the only event.
    e.saved.prefs.warn_min = 0;
    e.saved.bank.bank_ms = 300;
    run("movie.exe", 13);
    run("other.exe", 14);
    open_visit("Movie");
    prime();

    // Only 300 of the 1000 ms are paid for before the bank is empty, and the visit ends and
    // movie.exe is closed in that same pass.
    EXPECT_EQ(pass(1000), Pids { 13 });
    EXPECT_EQ(e.saved.bank.bank_ms, 0u);
    EXPECT_EQ(e.saved.bank.play_ms_today, 300u);
    EXPECT_EQ(visit("Movie"), nullptr);
    EXPECT_EQ(e.last_closed_at.at("Movie"), clock.now_ms);
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Ended, "Movie", 0 } }));
    ASSERT_EQ(e.saved.today_log.size(), 1u);
    // The stretch covers just the 300 ms that were spent.
    EXPECT_EQ(e.saved.today_log[0].from, clock.now_ms - 300);

    // Coming back at once is a re-close within the window: no try, no `sealed`.
    EXPECT_EQ(pass(1000), Pids { 13 });
    EXPECT_EQ(e.saved.bank.tries_today.count("Movie"), 0u);
}

TEST_F(Tick, VisitLimitEndsTheVisit)
{
    e.saved.bank.bank_ms = 100000;
    run("movie.exe", 13);
    open_visit("Movie", false, 60000);
    // With 59500 played and a 60000 limit, only 500 of the 1000 ms are spent before the limit ends
    // the visit: 100000 - 500 = 99500.
    e.saved.visits[0].played_ms = 59500;
    prime();
    EXPECT_EQ(pass(1000), Pids { 13 });
    EXPECT_EQ(e.saved.bank.bank_ms, 99500u);
    EXPECT_EQ(events().back().type, EventType::Ended);
}

TEST_F(Tick, PocketVisitEndsWhenTheEmergencyMinutesAreUsed)
{
    e.saved.prefs.emergency_min = 5;
    // Five emergency minutes are 300000 ms, all used already, so the next pass ends the visit even
    // though nothing runs, and the bank is untouched.
    e.saved.bank.pocket_used_ms = 300000;
    e.saved.bank.bank_ms = 100000;
    open_visit("Movie", true); // not running
    prime();
    EXPECT_EQ(pass(1000), Pids {});
    EXPECT_EQ(visit("Movie"), nullptr);
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Ended, "Movie", 0 } }));
    EXPECT_EQ(e.saved.bank.bank_ms, 100000u);
}

TEST_F(Tick, PocketVisitSpendsEmergencyMinutesNotTheBank)
{
    e.saved.prefs.emergency_min = 5;
    // 500 ms of pocket remain. The pass spends only those and counts them as play, leaving the
    // bank alone.
    e.saved.bank.pocket_used_ms = 299500;
    e.saved.bank.bank_ms = 100000;
    run("movie.exe", 13);
    open_visit("Movie", true);
    prime();
    EXPECT_EQ(pass(1000), Pids { 13 });
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 300000u);
    EXPECT_EQ(e.saved.bank.bank_ms, 100000u);
    EXPECT_EQ(e.saved.bank.play_ms_today, 500u);
}

TEST_F(Tick, WarnsOncePerVisit)
{
    // A one-minute warning fires once the bank is down to 60000: after 500 ms it is 60500 with no
    // event, and after 1000 ms it is 60000 and the warning carries that amount.
    e.saved.prefs.warn_min = 1;
    e.saved.bank.bank_ms = 61000;
    run("movie.exe", 13);
    open_visit("Movie");
    prime();
    pass(500);
    EXPECT_TRUE(events().empty());
    pass(500);
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Warning, "Movie", 60000 } }));
    EXPECT_TRUE(visit("Movie")->warned);
    // warned is set, so later passes log no second warning.
    pass(1000);
    pass(1000);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Tick, NoWarningWithWarnMinZero)
{
    e.saved.prefs.warn_min = 0;
    // With warn_min 0, the bank of 1500 runs out in the second pass and only Ended is logged.
    e.saved.bank.bank_ms = 1500;
    run("movie.exe", 13);
    open_visit("Movie");
    prime();
    pass(1000);
    pass(1000);
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Ended, "Movie", 0 } }));
}

TEST_F(Tick, WhenAVisitIsInUse)
{
    struct Case {
        char const* what;
        bool reported;
        u64 report_age;
        std::optional<std::string> front;
        std::vector<std::string> visible;
        u64 idle;
        bool in_use;
        u64 work = 0;
    };
    // A report older than 10000 ms counts as no report, and idle is compared with 60000 ms
    // inclusively. A visit counts as in use when its program is in front or in a visible window
    // (helpers included), or when there is no usable report.
    Case const cases[] = {
        { "no report: the tray app is not running", false, 0, std::nullopt, {}, 0, true },
        { "stale report", true, 10001, "code.exe", {}, 0, true },
        { "in front", true, 0, "MOVIE.EXE", {}, 0, true },
        { "visible window", true, 0, "code.exe", { "Movie.Player.exe" }, 0, true },
        { "in the background", true, 0, "code.exe", { "code.exe" }, 0, false, 1000 },
        { "idle user", true, 10000, "movie.exe", { "movie.exe" }, 60001, false },
        { "idle limit is inclusive", true, 0, "movie.exe", {}, 60000, true },
    };
    for (Case const& c : cases) {
        // Each case starts from a new engine with both programs running and a primed Movie visit.
        e = new_engine(Saved {});
        e.saved.bank.day = clock.today;
        e.saved.bank.bank_ms = 100000;
        e.saved.sealed = { app_rule("Movie", { "movie.exe" }) };
        e.saved.work = { app_rule("Code", { "code.exe" }) };
        procs = { { "movie.exe", 13 }, { "code.exe", 20 } };
        open_visit("Movie");
        prime();
        if (c.reported) {
            report(c.front, c.visible, c.idle);
            // received_at is set so that at the next pass, 1000 ms later, the report is exactly
            // report_age ms old.
            e.report->received_at = clock.now_ms + 1000 - c.report_age;
        }
        EXPECT_EQ(pass(1000), Pids {}) << c.what;
        ASSERT_NE(visit("Movie"), nullptr) << c.what;
        EXPECT_EQ(visit("Movie")->played_ms, c.in_use ? 1000u : 0u) << c.what;
        // seen_at follows the running process even when the visit isn't in use.
        EXPECT_EQ(visit("Movie")->seen_at, clock.now_ms) << c.what;
        EXPECT_EQ(e.playing.size(), c.in_use ? 1u : 0u) << c.what;
        // Work counts only when nothing is being played and the report is fresh and active.
        EXPECT_EQ(e.saved.bank.work_ms_today, c.work) << c.what;
    }
}

TEST_F(Tick, WorkIsCreditedOnlyWithAFreshActiveReport)
{
    run("code.exe", 20);
    prime();
    pass(1000);
    EXPECT_EQ(e.saved.bank.work_ms_today, 0u) << "no report";

    // The front name matches code.exe regardless of case, and 1000 ms of work add 400 ms to the
    // bank.
    report("Code.exe");
    pass(1000);
    EXPECT_EQ(e.saved.bank.bank_ms, 400u);
    EXPECT_EQ(e.saved.bank.work_ms_today, 1000u);
    EXPECT_EQ(e.saved.last_work_app, "Code");
    pass(1000);
    ASSERT_EQ(e.saved.today_log.size(), 1u);
    // Two consecutive work passes merge into one stretch of 2000 ms.
    EXPECT_EQ(e.saved.today_log[0], (Stretch { clock.now_ms - 2000, clock.now_ms, List::Work, "Code" }));

    // The report is past the 10000 ms freshness limit, so the capped 5000 ms earn no work.
    pass(9001); // dt 5000, report now 10001 ms old
    EXPECT_EQ(e.saved.bank.work_ms_today, 2000u);

    report("code.exe", {}, 60001);
    pass(1000);
    EXPECT_EQ(e.saved.bank.work_ms_today, 2000u) << "idle";

    report("code.exe");
    // While away, the elapsed 1000 ms go into counted_ms instead of work_ms_today.
    e.saved.away = Away { clock.now_ms, 30, 0 };
    pass(1000);
    EXPECT_EQ(e.saved.bank.work_ms_today, 2000u) << "away";
    EXPECT_EQ(e.saved.away->counted_ms, 1000u);
}

TEST_F(Tick, FrontOnBothListsCountsAsSealed)
{
    e.saved.work.push_back(app_rule("Both", { "both.exe" }));
    e.saved.sealed.push_back(app_rule("Both", { "both.exe" }));
    // A front program that matches both a work and a sealed rule earns no work.
    report("both.exe");
    prime();
    pass(1000);
    EXPECT_EQ(e.saved.bank.work_ms_today, 0u);
}

TEST_F(Tick, UnseenVisitLapsesAfterFiveMinutes)
{
    e.saved.bank.bank_ms = 100000;
    open_visit("Movie");
    prime();
    // Nothing runs. After 300000 ms unseen the visit is kept, and one ms more drops it without an
    // event.
    pass(300000);
    ASSERT_NE(visit("Movie"), nullptr) << "exactly 300000 ms unseen";
    pass(1);
    EXPECT_EQ(visit("Movie"), nullptr);
    EXPECT_TRUE(events().empty());

    run("movie.exe", 13);
    // With the visit gone, the program is closed again and a Sealed event is logged.
    EXPECT_EQ(pass(1000), Pids { 13 });
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Sealed, "Movie", 0 } }));
}

TEST_F(Tick, DueUnsealsTakeEffect)
{
    e.saved.bank.bank_ms = 100000;
    run("movie.exe", 13);
    open_visit("Movie");
    e.saved.removals = { { "Movie", k_start + 2000 }, { "Game", k_start + 999999 } };
    e.saved.sealed_sites = { "a.com", "b.com" };
    e.saved.site_removals = { { "a.com", k_start + 2000 }, { "b.com", k_start + 999999 } };
    prime();

    // At k_start + 1000 neither removal is due, so both rules stay and sites_at stays 0.
    pass(1000);
    EXPECT_EQ(e.saved.sealed.size(), 2u);
    EXPECT_EQ(e.saved.sites_at, 0u);

    // At k_start + 2000 the Movie and a.com removals fall due. The rule, its visit and the site
    // go, one Unsealed event is logged, sites_at becomes now, and movie.exe is no longer closed.
    EXPECT_EQ(pass(1000), Pids {});
    EXPECT_EQ(e.saved.sealed, std::vector<AppRule> { app_rule("Game", { "game.exe" }) });
    EXPECT_TRUE(e.saved.visits.empty());
    EXPECT_EQ(e.saved.removals, (std::vector<Removal> { { "Game", k_start + 999999 } }));
    EXPECT_EQ(events(), (std::vector<Event> { { EventType::Unsealed, "Movie", 0 } }));
    EXPECT_EQ(e.saved.sealed_sites, std::vector<std::string> { "b.com" });
    EXPECT_EQ(e.saved.site_removals.size(), 1u);
    EXPECT_EQ(e.saved.sites_at, clock.now_ms);

    EXPECT_EQ(pass(1000), Pids {}) << "no longer closed";
}

TEST_F(Tick, DueSiteUnsealOfAnUnlistedSiteStillMovesSitesAt)
{
    e.saved.site_removals = { { "gone.com", k_start } };
    // A due removal of a site that isn't sealed is still used up, and it moves sites_at to the
    // clock.
    pass(0);
    EXPECT_TRUE(e.saved.site_removals.empty());
    EXPECT_EQ(e.saved.sites_at, k_start);
}

TEST_F(Tick, NewDayClearsVisitsAndTimelineAndClosesAgain)
{
    e.saved.bank.bank_ms = 100000;
    run("movie.exe", 13);
    open_visit("Movie");
    prime();
    pass(1000);
    e.saved.bank.tries_today["Movie"] = 4;
    ASSERT_FALSE(e.saved.today_log.empty());

    // The new day rolls the counters into history and clears the visits and timeline. movie.exe is
    // then closed again, so the day's tries start at 1.
    clock.today = "2024-05-02";
    EXPECT_EQ(pass(1000), Pids { 13 });
    EXPECT_TRUE(e.saved.visits.empty());
    EXPECT_TRUE(e.saved.today_log.empty());
    ASSERT_EQ(e.saved.bank.history.size(), 1u);
    EXPECT_EQ(e.saved.bank.history[0].play_ms, 1000u);
    EXPECT_EQ(e.saved.bank.history[0].tries.at("Movie"), 4u);
    EXPECT_EQ(e.saved.bank.tries_today.at("Movie"), 1u);
    EXPECT_EQ(e.saved.bank.day, "2024-05-02");

    clock.today = "2024-05-01"; // the clock went back a day: nothing rolls back
    pass(1000);
    EXPECT_EQ(e.saved.bank.day, "2024-05-02");
}

TEST_F(Tick, StoresTheClockAndEndsARestartLock)
{
    e.saved.lock_until = k_start + 999999;
    e.saved.lock_key.kind = LockKind::Restart;
    e.saved.lock_key.boot = 1000;
    // 10081 minutes is one past a week of 10080 minutes, so it is stored as 1.
    clock.minute_of_week = 10081;
    // The boot reading 2000 differs from the key's 1000, so the restart lock ends and the key's
    // kind returns to Time.
    clock.boot_secs = 2000;
    pass(0);
    EXPECT_EQ(e.minute_of_week, 1);
    EXPECT_FALSE(e.saved.lock_until);
    EXPECT_EQ(e.saved.lock_key.kind, LockKind::Time);
}

}
}
