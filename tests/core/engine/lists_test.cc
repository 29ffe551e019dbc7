/*
 * Tests the request rules that change the saved lists, preferences, level, setup and time ranges.
 * Each case builds fresh_engine at a chosen level and may add a timed lock or an in-force range
 * through the fixture helpers. It then calls one rule at k_now. On refusal it checks the exact
 * sentence and that saved is unchanged; otherwise it checks the change made. Many cases break two
 * checks at once to pin down the order in which a rule tests its conditions.
 */
#include "core/engine/lists.h"

#include "core/apps/rules.h"
#include "tests/core/engine/fixture.h"

#include <gtest/gtest.h>

namespace dorv::testing {
namespace {

// A rule with one file name and no path.
AppRule rule(std::string name, std::string exe) { return AppRule { std::move(name), { std::move(exe) }, std::nullopt }; }

TEST(ValidatePrefs, LimitsInOrder)
{
    struct Case {
        Prefs prefs;
        char const* refusal; // nullptr: accepted
    };
    // Starts from default Prefs and applies one change, so each case differs from the defaults
    // only where it says.
    auto with = [](auto change) {
        Prefs p;
        change(p);
        return p;
    };
    // Limits, bounds included: unseal wait 0 to 1440, emergency 0 to 15, work 10 to 60, cap 30 to
    // 480 and heads-up 0 to 10. When two fields break their limits, the refusal names the earlier
    // one in that order. A wait of 1441 with 16 emergency minutes reports the wait.
    Case const cases[] = {
        { Prefs {}, nullptr },
        { with([](Prefs& p) { p.unseal_wait_min = 0; p.emergency_min = 0; p.warn_min = 0; }), nullptr },
        { with([](Prefs& p) { p.unseal_wait_min = 1440; p.emergency_min = 15; p.work_min = 60; p.cap_min = 480; p.warn_min = 10; }), nullptr },
        { with([](Prefs& p) { p.work_min = 10; p.cap_min = 30; }), nullptr },
        { with([](Prefs& p) { p.unseal_wait_min = 1441; p.emergency_min = 16; }), "The unseal wait can be up to 24 hours." },
        { with([](Prefs& p) { p.emergency_min = 16; p.work_min = 0; }), "Emergency minutes can be up to 15 a day." },
        { with([](Prefs& p) { p.work_min = 9; }), "10 minutes of play can cost 10 to 60 minutes of work." },
        { with([](Prefs& p) { p.work_min = 61; p.cap_min = 0; }), "10 minutes of play can cost 10 to 60 minutes of work." },
        { with([](Prefs& p) { p.cap_min = 29; }), "The bank can hold 30 minutes to 8 hours." },
        { with([](Prefs& p) { p.cap_min = 481; p.warn_min = 11; }), "The bank can hold 30 minutes to 8 hours." },
        { with([](Prefs& p) { p.warn_min = 11; }), "The heads-up can be up to 10 minutes before." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.refusal ? c.refusal : "accepted");
        Status s = validate_prefs(c.prefs);
        if (c.refusal)
            EXPECT_REFUSED(s, c.refusal);
        else
            EXPECT_TRUE(s.ok());
    }
}

TEST(SetPrefs, EasierNeedsUnlockedAndTheSentence)
{
    Prefs warn_up;
    warn_up.warn_min = 10;
    Prefs less_work;
    less_work.work_min = 20;
    less_work.unseal_wait_min = 60; // stricter too, still easier overall
    Prefs bad_wait = less_work;
    // less_work with a wait beyond its limit, to show that validation runs before the lock check.
    bad_wait.unseal_wait_min = 1441;
    Prefs more_pocket;
    more_pocket.emergency_min = 6;
    Prefs bigger_cap;
    bigger_cap.cap_min = 121;
    Prefs shorter_wait;
    shorter_wait.unseal_wait_min = 9;

    struct Case {
        char const* name;
        Level level;
        bool locked;
        Prefs prefs;
        std::optional<std::string> sentence;
        char const* refusal;
    };
    // A change that is not easier passes even while locked and without a sentence. An easier
    // change is refused during a timed lock even with the sentence. It needs the sentence at Firm
    // and at the Locked level, and none at Gentle. Invalid prefs get the limit sentence before the
    // lock is considered, and a wrong sentence counts as none.
    Case const cases[] = {
        { "not easier, locked", Level::Locked, true, warn_up, std::nullopt, nullptr },
        { "easier, firm, sentence", Level::Firm, false, less_work, k_sentence_text, nullptr },
        { "easier, firm, no sentence", Level::Firm, false, less_work, std::nullopt, "Type the sentence exactly to make Dorv easier." },
        { "easier while locked", Level::Gentle, true, less_work, k_sentence_text,
            "Dorv is locked. That change makes it easier, so it waits until the lock ends." },
        { "invalid before lock", Level::Firm, true, bad_wait, std::nullopt, "The unseal wait can be up to 24 hours." },
        { "easier, gentle", Level::Gentle, false, more_pocket, std::nullopt, nullptr },
        { "bigger cap", Level::Locked, false, bigger_cap, std::nullopt, "Type the sentence exactly to make Dorv easier." },
        { "shorter wait", Level::Firm, false, shorter_wait, "wrong", "Type the sentence exactly to make Dorv easier." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = fresh_engine(c.level);
        if (c.locked)
            lock_for_an_hour(e);
        // A refusal must leave every saved field as it was, and success stores the prefs exactly
        // as sent.
        Saved before = e.saved;
        Status s = set_prefs_rule(e, { c.prefs, c.sentence }, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            EXPECT_EQ(e.saved, before);
        } else {
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(e.saved.prefs, c.prefs);
        }
    }
}

TEST(SetPrefs, SmallerCapCutsTheBank)
{
    Engine e = fresh_engine();
    e.saved.bank.bank_ms = 3600000;
    Prefs p;
    p.cap_min = 30;
    // Lowering cap_min to 30 cuts the bank from 3600000 to 30 * 60000 = 1800000 ms.
    ASSERT_TRUE(set_prefs_rule(e, { p, std::nullopt }, k_now).ok());
    EXPECT_EQ(e.saved.bank.bank_ms, 1800000u);
}

TEST(SetLevel, UpFreelyDownOnlyUnlockedWithTheSentence)
{
    struct Case {
        char const* name;
        Level from;
        Level to;
        bool lock;
        bool range;
        std::optional<std::string> sentence;
        char const* refusal;
    };
    // Raising or keeping the level is allowed without a sentence, even during a timed lock.
    // Lowering it needs the sentence and is refused while a timed lock or an in-force range holds.
    // The Locked level on its own does not block going down.
    Case const cases[] = {
        { "up while locked", Level::Gentle, Level::Locked, true, true, std::nullopt, nullptr },
        { "same level", Level::Firm, Level::Firm, true, false, std::nullopt, nullptr },
        { "down, level only", Level::Locked, Level::Firm, false, false, k_sentence_text, nullptr },
        { "down, no sentence", Level::Locked, Level::Firm, false, false, std::nullopt, "Type the sentence exactly to make Dorv easier." },
        { "down, timed lock", Level::Firm, Level::Gentle, true, false, k_sentence_text,
            "Dorv is locked. The level can't go down until the lock ends." },
        { "down, range", Level::Firm, Level::Gentle, false, true, k_sentence_text,
            "Dorv is locked. The level can't go down until the lock ends." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = fresh_engine(c.from);
        if (c.lock)
            lock_for_an_hour(e);
        if (c.range)
            time_range_in_force(e);
        Status s = set_level_rule(e, { c.to, c.sentence }, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            EXPECT_EQ(e.saved.level, c.from);
        } else {
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(e.saved.level, c.to);
        }
    }
}

TEST(AddRule, GoesThroughTheProgramRules)
{
    Engine e = fresh_engine();
    // Once Steam is sealed, the same program can't go on the work list, and taskmgr.exe is refused
    // as part of Windows. Only the first rule is stored.
    EXPECT_TRUE(add_rule(e, { List::Sealed, rule("Steam", "steam.exe") }, k_now).ok());
    EXPECT_REFUSED(add_rule(e, { List::Work, rule("Steam", "steam.exe") }, k_now), "Steam is sealed. Unseal it first.");
    EXPECT_REFUSED(add_rule(e, { List::Work, rule("Task", "taskmgr.exe") }, k_now),
        "taskmgr.exe is part of Windows, so Dorv leaves it alone.");
    EXPECT_EQ(e.saved.sealed.size(), 1u);
}

TEST(RemoveRule, WorkGoesAtOnce)
{
    Engine e = fresh_engine(Level::Locked);
    lock_for_an_hour(e);
    // Two entries share the name Code, and removal drops both.
    e.saved.work = { rule("Code", "code.exe"), rule("Word", "winword.exe"), rule("Code", "other.exe") };
    // Work rules go at once, even at the Locked level during a timed lock, and an unknown name is
    // no refusal.
    ASSERT_TRUE(remove_rule(e, { List::Work, "Code", std::nullopt }, k_now).ok());
    EXPECT_EQ(e.saved.work, std::vector<AppRule> { rule("Word", "winword.exe") });
    EXPECT_TRUE(remove_rule(e, { List::Work, "Nothing", std::nullopt }, k_now).ok());
}

TEST(RemoveRule, SealedRefusalsAndQueue)
{
    struct Case {
        char const* name;
        Level level;
        bool lock;
        char const* app;
        std::optional<std::string> sentence;
        char const* refusal;
    };
    // The name must be on the sealed list, with matching letter case, before the lock is
    // considered. Lower-case steam is reported as not sealed even during a lock. A lock refuses
    // even with the sentence, and Firm refuses without one.
    Case const cases[] = {
        { "work only", Level::Gentle, false, "Word", std::nullopt, "Word isn't sealed." },
        { "letter case", Level::Gentle, true, "steam", k_sentence_text, "steam isn't sealed." },
        { "locked", Level::Gentle, true, "Steam", k_sentence_text, "Dorv is locked. Nothing can be unsealed until the lock ends." },
        { "no sentence", Level::Firm, false, "Steam", std::nullopt, "Type the sentence exactly to unseal." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = fresh_engine(c.level);
        e.saved.sealed = { rule("Steam", "steam.exe") };
        e.saved.work = { rule("Word", "winword.exe") };
        if (c.lock)
            lock_for_an_hour(e);
        Saved before = e.saved;
        EXPECT_REFUSED(remove_rule(e, { List::Sealed, c.app, c.sentence }, k_now), c.refusal);
        EXPECT_EQ(e.saved, before);
    }

    struct Queue {
        Level level;
        u64 wait_min;
        std::optional<std::string> sentence;
        u64 at;
    };
    // An unseal is queued with a due time. At Gentle with a 30-minute wait, and at Firm with no
    // wait, it is due at k_now. At the Locked level it is due after the full 15 minutes. Gentle
    // needs no sentence.
    Queue const queues[] = {
        { Level::Gentle, 30, std::nullopt, k_now },
        { Level::Firm, 0, k_sentence_text, k_now },
        { Level::Locked, 15, k_sentence_text, k_now + 15 * k_minute },
        // A wait from a state file far beyond the limits sticks at the end of time instead of
        // wrapping round to an unseal that is due at once.
        { Level::Firm, ~u64 { 0 } / 1000, k_sentence_text, ~u64 { 0 } },
    };
    for (auto const& q : queues) {
        Engine e = fresh_engine(q.level);
        e.saved.prefs.unseal_wait_min = q.wait_min;
        e.saved.sealed = { rule("Steam", "steam.exe") };
        // A second request a minute later neither adds an entry nor moves the due time, and Steam
        // stays on the sealed list.
        ASSERT_TRUE(remove_rule(e, { List::Sealed, "Steam", q.sentence }, k_now).ok());
        ASSERT_TRUE(remove_rule(e, { List::Sealed, "Steam", q.sentence }, k_now + k_minute).ok());
        EXPECT_EQ(e.saved.removals, (std::vector<Removal> { { "Steam", q.at } }));
        EXPECT_EQ(e.saved.sealed.size(), 1u);
    }
}

TEST(CancelRemove, DropsTheQueuedUnseal)
{
    Engine e = fresh_engine();
    // Cancelling drops every queued entry with that name, both Steam ones here. An unknown name
    // succeeds and changes nothing.
    e.saved.removals = { { "Steam", 1 }, { "Discord", 2 }, { "Steam", 3 } };
    ASSERT_TRUE(cancel_remove_rule(e, { "Steam" }, k_now).ok());
    EXPECT_EQ(e.saved.removals, (std::vector<Removal> { { "Discord", 2 } }));
    EXPECT_TRUE(cancel_remove_rule(e, { "Nothing" }, k_now).ok());
}

// A setup answer at Gentle with a 60-minute cap. The next test expects these to be skipped: Shell,
// Steam again, the malformed site, the 61st sealed site, and s3.com on the work list, which is
// also sealed.
request::Setup setup_request()
{
    request::Setup s;
    s.level = Level::Gentle;
    s.prefs.cap_min = 60;
    s.sealed = { rule("Steam", "steam.exe"), rule("Shell", "explorer.exe") };
    s.work = { rule("Code", "code.exe"), rule("Steam again", "steam.exe") };
    s.sealed_sites.push_back("not a site");
    for (int i = 0; i < 61; ++i)
        s.sealed_sites.push_back("s" + std::to_string(i) + ".com");
    s.work_sites = { "s3.com", "docs.dev" };
    return s;
}

TEST(Setup, TakesTheAnswersAndSkipsWhatTheListsRefuse)
{
    // The engine starts at the Locked level with browser_rules sealed and a 7200000 ms bank, and
    // neither blocks setup.
    Engine e = fresh_engine(Level::Locked);
    e.saved.sealed = browser_rules();
    e.saved.bank.bank_ms = 7200000;
    ASSERT_TRUE(setup_rule(e, setup_request(), k_now).ok());
    EXPECT_TRUE(e.saved.setup_done);
    EXPECT_EQ(e.saved.level, Level::Gentle); // no sentence needed to go down here
    EXPECT_EQ(e.saved.prefs.cap_min, 60u);
    // The 60-minute cap cuts the bank to 60 * 60000 = 3600000 ms.
    EXPECT_EQ(e.saved.bank.bank_ms, 3600000u);
    // Setup adds to the browser rules already sealed rather than replacing them.
    EXPECT_EQ(e.saved.sealed.size(), browser_rules().size() + 1);
    EXPECT_EQ(e.saved.sealed.back().name, "Steam");
    EXPECT_EQ(e.saved.work, std::vector<AppRule> { rule("Code", "code.exe") });
    // Sealed sites stop at 60, s0.com to s59.com, once the malformed entry is skipped.
    EXPECT_EQ(e.saved.sealed_sites.size(), 60u);
    EXPECT_EQ(e.saved.sealed_sites.back(), "s59.com");
    EXPECT_EQ(e.saved.work_sites, std::vector<std::string> { "docs.dev" });
    // sites_at records the time passed to setup_rule.
    EXPECT_EQ(e.saved.sites_at, k_now);
}

TEST(Setup, RefusedOnceSetUp)
{
    struct Case {
        char const* name;
        void (*prepare)(Engine&);
    };
    // Each of these refuses setup with the same sentence: the setup_done flag, a work program, a
    // timed lock or an in-force range.
    Case const cases[] = {
        { "setup done", [](Engine& e) { e.saved.setup_done = true; } },
        { "a work program", [](Engine& e) { e.saved.work = { rule("Code", "code.exe") }; } },
        { "locked", [](Engine& e) { lock_for_an_hour(e); } },
        { "range", [](Engine& e) { time_range_in_force(e); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = fresh_engine();
        c.prepare(e);
        Saved before = e.saved;
        EXPECT_REFUSED(setup_rule(e, setup_request(), k_now), "Dorv is already set up. Change things on Home.");
        EXPECT_EQ(e.saved, before);
    }

    // Invalid prefs refuse setup with the limit sentence and leave setup_done false.
    Engine e = fresh_engine();
    auto req = setup_request();
    req.prefs.work_min = 5;
    EXPECT_REFUSED(setup_rule(e, req, k_now), "10 minutes of play can cost 10 to 60 minutes of work.");
    EXPECT_FALSE(e.saved.setup_done);
}

TEST(AddWindow, ChecksInOrderAndNeverForTheLock)
{
    struct Case {
        Window window;
        char const* refusal;
    };
    // The day mask must lie between 1 and 127, so 0, 128 and 255 fail, and the day check comes
    // before the time check. Start and end must differ, and each must be below 1440. Overnight and
    // all-day ranges are accepted even at the Locked level during a timed lock.
    Case const cases[] = {
        { { 0, 540, 1020 }, "Pick at least one day." },
        { { 128, 540, 540 }, "Pick at least one day." },
        { { 255, 540, 1020 }, "Pick at least one day." },
        { { 1, 540, 540 }, "Pick a start and an end time that differ." },
        { { 1, 1440, 10 }, "Pick a start and an end time that differ." },
        { { 1, 10, 1440 }, "Pick a start and an end time that differ." },
        { { 1, 1380, 360 }, nullptr },
        { { 127, 0, 1439 }, nullptr },
    };
    for (auto const& c : cases) {
        Engine e = fresh_engine(Level::Locked);
        lock_for_an_hour(e);
        Status s = add_window_rule(e, { c.window }, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            EXPECT_TRUE(e.saved.schedule.empty());
        } else {
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(e.saved.schedule, std::vector<Window> { c.window });
        }
    }

    Engine e = fresh_engine();
    // time_range_in_force already adds one range, so 19 more reach the limit of 20. Adding is
    // allowed while that range holds.
    time_range_in_force(e);
    for (int i = 1; i < 20; ++i)
        ASSERT_TRUE(add_window_rule(e, { Window { 1, 0, 60 } }, k_now).ok()) << i;
    EXPECT_REFUSED(add_window_rule(e, { Window { 1, 0, 60 } }, k_now), "Up to 20 time ranges.");
    // With the list full, a bad day mask still gets the day sentence, so a window is checked
    // before the count.
    EXPECT_REFUSED(add_window_rule(e, { Window { 0, 0, 60 } }, k_now), "Pick at least one day.");
    EXPECT_EQ(e.saved.schedule.size(), 20u);
}

TEST(RemoveWindow, ChecksInOrder)
{
    struct Case {
        char const* name;
        Level level;
        bool range_in_force;
        u64 index;
        std::optional<std::string> sentence;
        char const* refusal;
    };
    // An index beyond the list is reported as gone before any lock check. An in-force range
    // refuses removal even at Gentle with the sentence. Otherwise Firm needs the sentence and
    // Gentle does not.
    Case const cases[] = {
        { "gone, even while locked", Level::Firm, true, 2, k_sentence_text, "That time range is gone already." },
        { "range in force", Level::Gentle, true, 1, k_sentence_text, "Dorv is locked. Time ranges can be removed once it's unlocked." },
        { "firm, no sentence", Level::Firm, false, 1, std::nullopt, "Type the sentence exactly to make Dorv easier." },
        { "firm, sentence", Level::Firm, false, 0, k_sentence_text, nullptr },
        { "gentle, no sentence", Level::Gentle, false, 0, std::nullopt, nullptr },
    };
    Window const first { 1, 0, 60 };
    Window const second { 127, 0, 1439 };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = fresh_engine(c.level);
        e.saved.schedule = { first, second };
        // At 10:00 on Monday only the second range is in force; without the clock none is.
        if (c.range_in_force)
            set_clock(e, 600, 0);
        // Removing index 0 leaves only the second range.
        Status s = remove_window_rule(e, { c.index, c.sentence }, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            EXPECT_EQ(e.saved.schedule.size(), 2u);
        } else {
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(e.saved.schedule, std::vector<Window> { second });
        }
    }
}

}
}
