/*
 * Tests the sync request the engine merges from the extension. apply_sync clamps the bank delta
 * between zero and the cap. It moves the emergency-minute counter only when the sync's day is a
 * valid date equal to the guard's day, and it first rolls the guard's day when the sync names a
 * later acceptable day. merge_site_sync adds sites on a first sync, ignores lists that are not
 * newer than sites_at, and otherwise takes over the extension's lists, keeping sites with queued
 * unseals and, when locked, the guard's own sealed sites, up to 60 in all. sync_reply reports the
 * state back.
 */
#include "core/engine/sync.h"

#include "core/json/json.h"
#include "tests/core/engine/fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace dorv::testing {
namespace {

// Local day passed to apply_sync as today in every test; a sync naming it counts as the guard's
// own day.
constexpr char const* k_today = "2024-05-06";

// Only the bank delta is required: the pocket delta defaults to zero, the day to k_today and the
// site lists to none, so most syncs leave the site lists alone.
request::Sync sync_of(std::int64_t bank_delta, std::int64_t pocket_delta = 0, std::string day = k_today,
    std::optional<SiteSync> sites = std::nullopt)
{
    return request::Sync { bank_delta, pocket_delta, std::move(day), std::move(sites) };
}

// Storing k_today as the guard's day means a sync for k_today neither rolls the day nor counts as
// behind it.
Engine engine_on_today()
{
    Engine e = fresh_engine();
    e.saved.bank.day = k_today;
    return e;
}

TEST(Sync, BankMovesWithinZeroAndTheCap)
{
    constexpr auto k_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto k_max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        u64 bank;
        std::int64_t delta;
        u64 cap_min;
        u64 expected;
    };
    // The cap is cap_min minutes in ms, so 120 gives 7200000 and 480 gives 28800000. The first
    // case clamps 3000000 - 5000000 at zero, and the k_min and k_max cases show the sum saturates
    // instead of wrapping.
    Case const cases[] = {
        { 3000000, -5000000, 120, 0 },
        { 0, 10000000, 120, 7200000 },
        { 1000, -1000, 120, 0 },
        { 1000, 500, 120, 1500 },
        { 9000000, 0, 120, 7200000 }, // a bank above the cap comes down to it
        { 5, k_min, 480, 0 },
        { 7200000, k_max, 480, 28800000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.delta);
        Engine e = engine_on_today();
        e.saved.bank.bank_ms = c.bank;
        e.saved.prefs.cap_min = c.cap_min;
        apply_sync(e, sync_of(c.delta), k_now, k_today);
        EXPECT_EQ(e.saved.bank.bank_ms, c.expected);
    }
}

TEST(Sync, EmergencyMinutesMoveOnlyOnTheSameDay)
{
    Engine e = engine_on_today();
    // Five emergency minutes allow 300000 ms of pocket use: 60000 + 120000 = 180000, adding 600000
    // stops at 300000, and taking 400000 stops at zero.
    e.saved.prefs.emergency_min = 5;
    e.saved.bank.pocket_used_ms = 60000;
    apply_sync(e, sync_of(0, 120000), k_now, k_today);
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 180000u);
    apply_sync(e, sync_of(0, 10 * 60000), k_now, k_today);
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 300000u);
    apply_sync(e, sync_of(0, -400000), k_now, k_today);
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 0u);

    // A sync from a day behind the guard's moves the bank only.
    e.saved.bank.pocket_used_ms = 1000;
    apply_sync(e, sync_of(500, 60000, "2024-05-05"), k_now, k_today);
    EXPECT_EQ(e.saved.bank.bank_ms, 500u);
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 1000u);
    // An earlier sync day never rolls the stored day back.
    EXPECT_EQ(e.saved.bank.day, k_today);
}

TEST(Sync, LaterDayRollsFirstThenAppliesToTheFreshCounter)
{
    Engine e = fresh_engine();
    e.saved.bank.day = "2024-05-05";
    e.saved.bank.pocket_used_ms = 200000;
    e.saved.bank.work_ms_today = 42;
    // The stored day is one behind the sync's day, so the old day's counters go into history first
    // (pocket 200000, work reset to zero), and only then does the 30000 ms land on the fresh
    // pocket counter.
    apply_sync(e, sync_of(0, 30000, k_today), k_now, k_today);
    EXPECT_EQ(e.saved.bank.day, k_today);
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 30000u);
    ASSERT_EQ(e.saved.bank.history.size(), 1u);
    EXPECT_EQ(e.saved.bank.history[0].day, "2024-05-05");
    EXPECT_EQ(e.saved.bank.history[0].pocket_ms, 200000u);
    EXPECT_EQ(e.saved.bank.work_ms_today, 0u);
}

TEST(Sync, DayThatIsNoRealDateUpToTomorrowIsIgnored)
{
    // Refused: a date past tomorrow, month 13, February 30, February 29 in a non-leap year, a
    // single-digit month, trailing text, letters, an empty string, slashes as separators and
    // non-ASCII bytes in the year.
    char const* const refused[] = {
        "9999-12-31", "2024-05-08", "2024-13-01", "2024-02-30", "2023-02-29", "2024-5-06",
        "2024-05-06x", "zzzz", "", "2024/05/06", "\xEF\xBC\x92" "024-05-06",
    };
    for (auto day : refused) {
        SCOPED_TRACE(day);
        Engine e = engine_on_today();
        e.saved.bank.pocket_used_ms = 1000;
        e.saved.sealed_sites = { "a.com" };
        // The site payload is a first sync (at 10, first true), so b.com is appended even though
        // the day is refused.
        apply_sync(e, sync_of(700, 60000, day, SiteSync { { "b.com" }, {}, 10, true }), k_now, k_today);
        EXPECT_EQ(e.saved.bank.day, k_today);
        EXPECT_TRUE(e.saved.bank.history.empty());
        EXPECT_EQ(e.saved.bank.pocket_used_ms, 1000u);
        // The bank and the sites still apply.
        EXPECT_EQ(e.saved.bank.bank_ms, 700u);
        EXPECT_EQ(e.saved.sealed_sites, (std::vector<std::string> { "a.com", "b.com" }));
    }

    // Even a stored day that equals the bad day does not let the emergency minutes move.
    Engine e = fresh_engine();
    e.saved.bank.day = "zzzz";
    // The two days are equal, but the day fails the date check, so the 60000 ms pocket delta is
    // dropped.
    apply_sync(e, sync_of(0, 60000, "zzzz"), k_now, k_today);
    EXPECT_EQ(e.saved.bank.pocket_used_ms, 0u);
}

TEST(Sync, TomorrowIsAcceptedAcrossMonthAndYearEnds)
{
    // The first argument is the sync's day and the second the local day; tomorrow passes across
    // month, leap-day and year ends.
    EXPECT_TRUE(sync_day_acceptable("2024-05-07", "2024-05-06"));
    EXPECT_TRUE(sync_day_acceptable("2025-01-01", "2024-12-31"));
    EXPECT_TRUE(sync_day_acceptable("2024-02-29", "2024-02-28"));
    EXPECT_TRUE(sync_day_acceptable("2024-03-01", "2024-02-29"));
    // A day far in the past passes, and only days after tomorrow fail: 2023-03-02 is two days
    // after 2023-02-28.
    EXPECT_TRUE(sync_day_acceptable("2020-01-01", "2024-05-06"));
    EXPECT_FALSE(sync_day_acceptable("2023-03-02", "2023-02-28"));
    EXPECT_FALSE(sync_day_acceptable("2024-05-06", "")); // no local date: nothing rolls

    Engine e = engine_on_today();
    // A sync for tomorrow rolls the stored day forward to it.
    apply_sync(e, sync_of(0, 0, "2024-05-07"), k_now, k_today);
    EXPECT_EQ(e.saved.bank.day, "2024-05-07");
}

TEST(Sync, FirstSyncAddsThroughAddSite)
{
    Engine e = engine_on_today();
    e.saved.work_sites = { "news.com" };
    e.saved.sealed_sites = { "games.com" };
    e.saved.sites_at = k_now + 999; // `at` is not looked at on a first sync
    // The fields are the sealed list, work list, at and first. NEWS.com is lowered to news.com and
    // moved off the work list, "bad site" is dropped as invalid, and games.com on the incoming
    // work list is skipped because it is already sealed.
    SiteSync sites { { "NEWS.com", "bad site", "video.com" }, { "games.com", "docs.dev" }, 1, true };
    apply_sync(e, sync_of(0, 0, k_today, sites), k_now, k_today);
    EXPECT_EQ(e.saved.sealed_sites, (std::vector<std::string> { "games.com", "news.com", "video.com" }));
    EXPECT_EQ(e.saved.work_sites, std::vector<std::string> { "docs.dev" });
    EXPECT_EQ(e.saved.sites_at, k_now);
}

TEST(Sync, OlderOrEqualListsChangeNothing)
{
    Engine e = engine_on_today();
    e.saved.sealed_sites = { "games.com" };
    e.saved.sites_at = 5000;
    Saved before = e.saved;
    // An at equal to sites_at (5000) or older (4999) is ignored, so not even the work-list
    // addition happens.
    merge_site_sync(e, SiteSync { {}, { "x.com" }, 5000, false }, k_now);
    merge_site_sync(e, SiteSync { {}, { "x.com" }, 4999, false }, k_now);
    EXPECT_EQ(e.saved, before);
}

TEST(Sync, TakeoverWhileUnlockedKeepsOnlyQueuedUnseals)
{
    Engine e = engine_on_today();
    e.saved.sealed_sites = { "a.com", "b.com", "c.com" };
    e.saved.site_removals = { { "b.com", k_now + 1000 } };
    e.saved.sites_at = 10;
    // A newer at (20 > 10) that is not a first sync replaces the sealed list. Of the old sites
    // only b.com survives, because it has an unseal queued; it is appended after the incoming list
    // and its removal is kept.
    merge_site_sync(e, SiteSync { { "new.com" }, {}, 20, false }, k_now);
    EXPECT_EQ(e.saved.sealed_sites, (std::vector<std::string> { "new.com", "b.com" }));
    EXPECT_EQ(e.saved.site_removals, (std::vector<Removal> { { "b.com", k_now + 1000 } }));
    EXPECT_EQ(e.saved.sites_at, 20u);
}

TEST(Sync, TakeoverWhileLockedAppendsTheGuardsSealedSites)
{
    // Both ways of being locked, a lock and a time range in force, keep the guard's sealed sites.
    for (bool by_range : { false, true }) {
        SCOPED_TRACE(by_range);
        Engine e = engine_on_today();
        if (by_range)
            time_range_in_force(e);
        else
            lock_for_an_hour(e);
        e.saved.sealed_sites = { "a.com", "b.com", "c.com" };
        e.saved.sites_at = 10;
        merge_site_sync(e, SiteSync { { "new.com", "b.com" }, {}, 20, false }, k_now);
        // The guard's sites that are not already on the incoming list follow it in their stored
        // order, so b.com is not repeated.
        EXPECT_EQ(e.saved.sealed_sites, (std::vector<std::string> { "new.com", "b.com", "a.com", "c.com" }));
    }

    // No room: the extension's 60 win, nothing of the guard's comes back.
    Engine e = engine_on_today();
    lock_for_an_hour(e);
    e.saved.sealed_sites = { "guard.com" };
    std::vector<std::string> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.push_back("x" + std::to_string(i) + ".com");
    // With 60 incoming sites the list is full, so guard.com is not appended.
    merge_site_sync(e, SiteSync { sixty, {}, 20, false }, k_now);
    EXPECT_EQ(e.saved.sealed_sites, sixty);
}

TEST(Sync, TakeoverLeavesASiteOnBothListsSealedOnlyAndCapsSitesAt)
{
    Engine e = engine_on_today();
    e.saved.sealed_sites = { "old.com" };
    e.saved.work_sites = { "w.com" };
    e.saved.sites_at = 10;
    // both.com stays on the sealed list only. The work list is lowered and deduplicated, with
    // "bad" rejected, and an at 5000 ms ahead of now is stored as now.
    merge_site_sync(e, SiteSync { { "both.com" }, { "both.com", "docs.dev", "DOCS.dev", "bad" }, k_now + 5000, false }, k_now);
    EXPECT_EQ(e.saved.sealed_sites, std::vector<std::string> { "both.com" });
    EXPECT_EQ(e.saved.work_sites, std::vector<std::string> { "docs.dev" });
    EXPECT_EQ(e.saved.sites_at, k_now);
}

TEST(Sync, TakeoverDropsQueuedUnsealsOfSitesNoLongerSealed)
{
    Engine e = engine_on_today();
    e.saved.sealed_sites = { "q.com", "r.com" };
    e.saved.site_removals = { { "q.com", k_now + 1 }, { "r.com", k_now + 2 } };
    e.saved.sites_at = 10;
    // The extension's full list leaves no room for q.com; r.com is on it.
    std::vector<std::string> sixty { "r.com" };
    for (int i = 1; i < 60; ++i)
        sixty.push_back("x" + std::to_string(i) + ".com");
    // q.com has no room on the sealed list, so its queued removal goes too; r.com's removal stays
    // because r.com is still sealed.
    merge_site_sync(e, SiteSync { sixty, {}, 20, false }, k_now);
    EXPECT_EQ(e.saved.sealed_sites, sixty);
    EXPECT_EQ(e.saved.site_removals, (std::vector<Removal> { { "r.com", k_now + 2 } }));
}

TEST(Sync, ReplyCarriesTheGuardsState)
{
    Engine e = engine_on_today();
    e.saved.bank.bank_ms = 1234;
    e.saved.bank.pocket_used_ms = 5;
    e.saved.sealed_sites = { "a.com" };
    e.saved.work_sites = { "b.com" };
    e.saved.sites_at = 77;
    apply_sync(e, sync_of(0), k_now, k_today); // no sites: the lists stay and are answered
    SyncReply reply = sync_reply(e, k_now);
    // The reply carries the bank, pocket use, day, lock state, both site lists and sites_at.
    EXPECT_EQ(json::write_compact(to_value(reply)),
        R"({"bankMs":1234,"day":"2024-05-06","locked":false,"pocketUsedMs":5,)"
        R"("sealedSites":["a.com"],"sitesAt":77,"workSites":["b.com"]})");

    lock_for_an_hour(e);
    EXPECT_TRUE(sync_reply(e, k_now).locked);
    // The hour-long lock is over at exactly 60 minutes, so locked is false then.
    EXPECT_FALSE(sync_reply(e, k_now + 60 * k_minute).locked);
    e.saved.level = Level::Locked; // the level alone does not count
    EXPECT_FALSE(sync_reply(e, k_now + 60 * k_minute).locked);
}

}
}
