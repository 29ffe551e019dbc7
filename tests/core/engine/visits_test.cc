/*
 * Tests the requests that open and end visits and away-from-the-PC work. open_rule checks its
 * refusals in a fixed order and leaves state untouched when it refuses. end_rule always succeeds
 * and stamps the close with the last pass time. start_away_rule limits the length and the day's
 * total and ends all visits, and end_away_rule turns counted away time into work and bank credit.
 * Each returns a Status checked with ok() or EXPECT_REFUSED.
 */
#include "core/engine/visits.h"

#include "tests/core/engine/fixture.h"

#include <gtest/gtest.h>

namespace dorv::testing {
namespace {

// The guard holds one sealed rule, one work rule and 600000 ms in the bank, at level Firm unless
// another level is given.
Engine engine_with_steam(Level level = Level::Firm)
{
    Engine e = fresh_engine(level);
    e.saved.sealed = { AppRule { "Steam", { "steam.exe" }, std::nullopt } };
    e.saved.work = { AppRule { "Code", { "code.exe" }, std::nullopt } };
    e.saved.bank.bank_ms = 600000;
    return e;
}

TEST(OpenRule, RefusalsInOrder)
{
    struct Case {
        char const* name;
        request::Open req;
        void (*prepare)(Engine&);
        char const* refusal;
    };
    auto nothing = [](Engine&) {};
    // Each case pairs conflicting conditions to show which refusal wins. Names must match with
    // exact case, and a work rule can't be opened.
    Case const cases[] = {
        { "work program", { "Code", 10, false }, nothing, "Code isn't sealed." },
        { "unknown", { "Nope", 10, false }, nothing, "Nope isn't sealed." },
        { "letter case", { "steam", 10, false }, nothing, "steam isn't sealed." },
        { "away beats an empty bank", { "Steam", 10, false },
            [](Engine& e) { e.saved.away = Away { 1, 30, 0 }; e.saved.bank.bank_ms = 0; },
            "You're working away from the PC. End that first." },
        { "empty bank beats zero minutes", { "Steam", 0, false }, [](Engine& e) { e.saved.bank.bank_ms = 0; },
            "The bank is empty. Work earns play: 25 minutes of work buys 10 minutes." },
        { "zero minutes", { "Steam", 0, false }, nothing, "Pick some minutes." },
        { "pocket on locked", { "Steam", 10, true }, [](Engine& e) { e.saved.level = Level::Locked; },
            "Emergency minutes are off on Locked." },
        { "pocket used up", { "Steam", 10, true }, [](Engine& e) { e.saved.bank.pocket_used_ms = 300000; },
            "No emergency minutes left today." },
        { "no emergency minutes at all", { "Steam", std::nullopt, true }, [](Engine& e) { e.saved.prefs.emergency_min = 0; },
            "No emergency minutes left today." },
        { "pocket zero minutes", { "Steam", 0, true }, nothing, "Pick some minutes." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = engine_with_steam();
        c.prepare(e);
        Saved before = e.saved;
        EXPECT_REFUSED(open_rule(e, c.req, k_now), c.refusal);
        // A refused open leaves the saved state exactly as it was.
        EXPECT_EQ(e.saved, before);
    }
}

TEST(OpenRule, OpensAndReplacesTheVisit)
{
    Engine e = engine_with_steam();
    e.saved.sealed.push_back(AppRule { "Discord", { "discord.exe" }, std::nullopt });
    e.last_closed_at["Steam"] = 5;
    ASSERT_TRUE(open_rule(e, { "Steam", 30, false }, k_now).ok());
    ASSERT_TRUE(open_rule(e, { "Discord", std::nullopt, false }, k_now).ok());
    e.saved.visits[0].played_ms = 1000;
    // Reopening the same rule replaces its visit: the visit moves to the end with played time
    // reset, the new 5-minute limit and the new seen_at.
    ASSERT_TRUE(open_rule(e, { "Steam", 5, false }, k_now + 1).ok());

    ASSERT_EQ(e.saved.visits.size(), 2u);
    EXPECT_EQ(e.saved.visits[0], (Visit { "Discord", false, std::nullopt, 0, false, k_now }));
    EXPECT_EQ(e.saved.visits[1], (Visit { "Steam", false, 5 * k_minute, 0, false, k_now + 1 }));
    // Both opens count, and opening clears the rule's recorded close.
    EXPECT_EQ(e.saved.bank.opens_today["Steam"], 2u);
    EXPECT_EQ(e.last_closed_at.count("Steam"), 0u);

    // Emergency visits have no limit of their own, whatever was asked.
    ASSERT_TRUE(open_rule(e, { "Steam", 10, true }, k_now + 2).ok());
    EXPECT_EQ(e.saved.visits.back(), (Visit { "Steam", true, std::nullopt, 0, false, k_now + 2 }));

    // A length beyond the range of milliseconds sticks at the largest.
    ASSERT_TRUE(open_rule(e, { "Steam", ~u64 { 0 }, false }, k_now).ok());
    EXPECT_EQ(e.saved.visits.back().limit_ms, ~u64 { 0 });
}

TEST(EndRule, AlwaysSucceedsAndMarksTheClose)
{
    Engine e = engine_with_steam();
    e.saved.visits = { Visit { "Steam", false, std::nullopt, 0, false, 1 }, Visit { "Other", false, std::nullopt, 0, false, 1 } };
    // Ending removes only that rule's visit.
    ASSERT_TRUE(end_rule(e, { "Steam" }, k_now).ok());
    EXPECT_EQ(e.saved.visits.size(), 1u);
    EXPECT_EQ(e.last_closed_at["Steam"], 0u); // no pass has run yet

    e.last_tick_at = k_now - 400;
    ASSERT_TRUE(end_rule(e, { "Nothing" }, k_now).ok());
    // The close is stamped with the last pass time, not with now, and an unknown rule is still
    // accepted.
    EXPECT_EQ(e.last_closed_at["Nothing"], k_now - 400);
}

TEST(StartAway, LimitsAndEndsAllVisits)
{
    struct Case {
        u64 minutes;
        u64 away_today;
        char const* refusal;
    };
    // Minutes must lie between 5 and 120, and that is checked before the day's 7200000 ms cap.
    // With 7199999 ms already counted, a 120-minute start is still allowed.
    Case const cases[] = {
        { 4, 0, "Pick between 5 and 120 minutes." },
        { 121, 0, "Pick between 5 and 120 minutes." },
        { 5, 0, nullptr },
        { 120, 7199999, nullptr },
        { 30, 7200000, "Two hours away from the PC already counted today. Work on the PC to earn more." },
        { 200, 7200000, "Pick between 5 and 120 minutes." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.minutes);
        Engine e = engine_with_steam();
        e.saved.bank.away_ms_today = c.away_today;
        e.saved.visits = { Visit { "Steam", false, std::nullopt, 0, false, 1 }, Visit { "Other", true, std::nullopt, 0, false, 1 } };
        Status s = start_away_rule(e, { c.minutes }, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            EXPECT_EQ(e.saved.visits.size(), 2u);
            EXPECT_EQ(e.saved.away, std::nullopt);
        } else {
            EXPECT_TRUE(s.ok());
            // Starting ends every visit, emergency ones included, and a second start is refused.
            EXPECT_TRUE(e.saved.visits.empty());
            EXPECT_EQ(e.saved.away, (Away { k_now, c.minutes, 0 }));
            EXPECT_REFUSED(start_away_rule(e, { 10 }, k_now), "You're already working away from the PC.");
        }
    }
}

TEST(EndAway, CreditsTheLeastOfCountedAskedAndTheDaysRoom)
{
    struct Case {
        u64 minutes;
        u64 counted;
        u64 away_today;
        u64 credit;
    };
    // Credit is the least of the counted ms, the asked minutes (20 gives 1200000 ms) and the day's
    // room, 7200000 minus away_today: 600000 in the second case and 0 in the fourth. The bank
    // gains credit × 10 / 25, so 1200000 gives 480000.
    Case const cases[] = {
        { 20, 1800000, 0, 1200000 },
        { 20, 1800000, 6600000, 600000 },
        { 20, 300000, 0, 300000 },
        { 20, 300000, 7200000, 0 },
        { 20, 0, 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.credit);
        Engine e = fresh_engine();
        e.saved.prefs.work_min = 25;
        e.saved.away = Away { k_now - 3600000, c.minutes, c.counted };
        e.saved.bank.away_ms_today = c.away_today;
        ASSERT_TRUE(end_away_rule(e, { true }, k_now).ok());
        EXPECT_EQ(e.saved.away, std::nullopt);
        EXPECT_EQ(e.saved.bank.away_ms_today, c.away_today + c.credit);
        EXPECT_EQ(e.saved.bank.work_ms_today, c.credit);
        EXPECT_EQ(e.saved.bank.bank_ms, c.credit * 10 / 25);
        if (c.credit == 0) {
            EXPECT_TRUE(e.saved.today_log.empty());
        } else {
            ASSERT_EQ(e.saved.today_log.size(), 1u);
            // The stretch ends at now and reaches back by the credit.
            EXPECT_EQ(e.saved.today_log[0], (Stretch { k_now - c.credit, k_now, List::Work, "Away from the PC" }));
        }
    }
}

TEST(EndAway, NotWorkedOrNotAway)
{
    Engine e = fresh_engine();
    e.saved.away = Away { 1, 20, 1800000 };
    e.saved.bank.away_ms_today = 1000;
    // worked false clears the away without crediting anything.
    ASSERT_TRUE(end_away_rule(e, { false }, k_now).ok());
    EXPECT_EQ(e.saved.away, std::nullopt);
    EXPECT_EQ(e.saved.bank.away_ms_today, 1000u);
    EXPECT_EQ(e.saved.bank.bank_ms, 0u);

    for (bool worked : { true, false })
        EXPECT_REFUSED(end_away_rule(e, { worked }, k_now), "You aren't working away from the PC.");
}

}
}
