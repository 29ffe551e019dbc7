/*
 * Checks how the engine reads the clock and decides whether a lock holds. set_clock stores a
 * minute of the week and a boot time. in_schedule uses the minute to match the weekly windows, and
 * the boot time decides when a restart lock ends. lock_on, locked_now and lock_in_force_at each
 * take in more of the timed lock, the schedule and the level. check_sentence and report_fresh are
 * tested too. Minute 0 of the week is Monday 00:00, and days are bits of a mask with Monday as 1.
 */
#include "core/engine/clock_reading.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

// Day bits of Window's mask; Sunday is the seventh bit.
constexpr u8 k_monday = 1;
constexpr u8 k_sunday = 64;

// Builds an engine with the given windows and, when a minute is given, sets the clock to it with
// boot time 0.
Engine engine_with(std::vector<Window> schedule, std::optional<u16> minute)
{
    Engine e = new_engine(Saved {});
    e.saved.schedule = std::move(schedule);
    if (minute)
        set_clock(e, *minute, 0);
    return e;
}

TEST(InSchedule, FalseUntilTheClockIsSet)
{
    Engine e = engine_with({ { 0x7F, 0, 0 } }, std::nullopt); // every day, all day
    EXPECT_FALSE(in_schedule(e));
    set_clock(e, 0, 0);
    EXPECT_TRUE(in_schedule(e));
    // An empty schedule is never in force, even with the clock set.
    EXPECT_FALSE(in_schedule(engine_with({}, 100)));
}

TEST(InSchedule, DaytimeAndOvernightRanges)
{
    struct Case {
        char const* what;
        Window window;
        u16 minute;
        bool in_force;
    };
    // Window is { days, from_min, to_min }, and ranges exclude their end. When to_min < from_min
    // the range runs into the next day. So 23:00 to 06:00 on Monday covers 1410 (Mon 23:30) and
    // 1500 (Tue 01:00) but not Monday 01:00. That minute is reached only by Sunday's range, which
    // wraps from the end of the week. Equal ends mean a full 24 hours from from_min: 600 on Monday
    // through 599 on Tuesday.
    Case const cases[] = {
        { "overnight, evening part on its day", { k_monday, 1380, 360 }, 1410, true },
        { "overnight, morning part on the next day", { k_monday, 1380, 360 }, 1500, true },
        { "overnight, morning of its own day belongs to the day before", { k_monday, 1380, 360 }, 60, false },
        { "overnight, same with Sunday's bit", { k_monday | k_sunday, 1380, 360 }, 60, true },
        { "overnight from Sunday reaches Monday morning", { k_sunday, 1380, 360 }, 180, true },
        { "overnight, morning ends at to_min", { k_monday, 1380, 360 }, 1440 + 360, false },
        { "overnight, outside both parts", { k_monday, 1380, 360 }, 720, false },
        { "daytime, first minute", { k_monday, 540, 1020 }, 540, true },
        { "daytime, end is outside", { k_monday, 540, 1020 }, 1020, false },
        { "daytime, other day", { k_monday, 540, 1020 }, 1440 + 600, false },
        { "equal ends cover the whole day from from_min", { k_monday, 600, 600 }, 1440 + 599, true },
        { "equal ends, not before from_min on the day", { k_monday, 600, 600 }, 599, false },
        { "from_min t can never reach", { k_monday, 1500, 2000 }, 1439, false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(in_schedule(engine_with({ c.window }, c.minute)), c.in_force) << c.what;
}

TEST(SetClock, StoresTheMinuteModuloAWeek)
{
    Engine e = new_engine(Saved {});
    // 10080 minutes is one week, so it wraps to 0, while 10079 is kept as the last minute.
    set_clock(e, 10080, 77);
    EXPECT_EQ(e.minute_of_week, 0);
    EXPECT_EQ(e.boot_secs, 77u);
    set_clock(e, 10079, 77);
    EXPECT_EQ(e.minute_of_week, 10079);
}

TEST(SetClock, RestartLockEndsOnlyAfterARealRestart)
{
    Engine e = new_engine(Saved {});
    e.saved.lock_until = 9'000'000'000'000;
    e.saved.lock_key.kind = LockKind::Restart;
    e.saved.lock_key.boot = 1000;

    // A boot time of 1060 is 60 seconds after the lock's boot of 1000, still within the margin, so
    // the lock stays.
    set_clock(e, 0, 1060); // same boot, reading one minute off
    EXPECT_EQ(e.saved.lock_key.kind, LockKind::Restart);
    EXPECT_TRUE(e.saved.lock_until);

    // At 61 seconds later it counts as a new boot: the key resets to its default and lock_until
    // clears.
    set_clock(e, 0, 1061);
    EXPECT_EQ(e.saved.lock_key, LockKey {});
    EXPECT_FALSE(e.saved.lock_until);

    // A restart lock without a known boot time never ends this way, and a boot time near the
    // top of the range does not wrap the comparison.
    e.saved.lock_until = 5;
    e.saved.lock_key.kind = LockKind::Restart;
    e.saved.lock_key.boot = 0;
    set_clock(e, 0, 99999);
    EXPECT_EQ(e.saved.lock_key.kind, LockKind::Restart);
    // The boot and the reading differ by only 10 seconds, so the lock must stay even though the
    // boot time plus the margin would pass the top of u64.
    e.saved.lock_key.boot = UINT64_MAX - 10;
    set_clock(e, 0, UINT64_MAX);
    EXPECT_EQ(e.saved.lock_key.kind, LockKind::Restart);
}

TEST(LockTests, LevelTimedLockAndSchedule)
{
    Engine e = new_engine(Saved {});
    e.saved.level = Level::Locked;
    // The Locked level alone counts for lock_in_force_at but not for locked_now.
    EXPECT_TRUE(lock_in_force_at(e, 0));
    EXPECT_FALSE(locked_now(e, 0)) << "the level does not count for locked_now";

    e.saved.level = Level::Firm;
    e.saved.lock_until = 5000;
    // lock_until is exclusive: the lock is on at 4999 and over at 5000.
    EXPECT_TRUE(lock_on(e, 4999));
    EXPECT_TRUE(locked_now(e, 4999));
    EXPECT_TRUE(lock_in_force_at(e, 4999));
    EXPECT_FALSE(lock_on(e, 5000));
    EXPECT_FALSE(lock_in_force_at(e, 5000));

    e.saved.schedule = { { k_monday, 540, 1020 } };
    set_clock(e, 600, 0);
    // Monday 10:00 lies in the 09:00 to 17:00 window, so the schedule keeps locked_now and
    // lock_in_force_at true. lock_on ignores the schedule and stays false.
    EXPECT_FALSE(lock_on(e, 5000));
    EXPECT_TRUE(locked_now(e, 5000));
    EXPECT_TRUE(lock_in_force_at(e, 5000));
}

TEST(CheckSentence, TrimsUnicodeWhiteSpaceOnly)
{
    std::string const s = k_sentence;
    struct Case {
        std::optional<std::string> typed;
        bool ok;
    };
    // Only white space at either end is trimmed, non-ASCII spaces included, and the rest must
    // match k_sentence exactly. A missing or extra full stop, a lower-case first letter or a
    // zero-width space fails, as does an absent or empty answer.
    Case const cases[] = {
        { std::nullopt, false },
        { "", false },
        { s, true },
        { "  " + s + " \n", true },
        { "\t\r\n" + s + "\xC2\xA0\xE3\x80\x80", true }, // no-break space, ideographic space
        { "\xE2\x80\x83" + s + "\xE2\x80\xA8", true },   // em space, line separator
        { s.substr(0, s.size() - 1), false },            // without the full stop
        { "n" + s.substr(1), false },                    // lower-case first letter
        { "\xE2\x80\x8B" + s, false },                   // zero-width space is not white space
        { s + ".", false },
        { "N rz  ayadjbst oi bhsy cfcz vzfybh jpg dvepol.", false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(check_sentence(c.typed), c.ok) << (c.typed ? *c.typed : "(absent)");
}

TEST(ReportFresh, TenSecondsAndClockSkew)
{
    ForegroundReport r;
    r.received_at = 100000;
    // A report is fresh while now is at most 10000 ms after received_at; 110001 is one past that.
    EXPECT_TRUE(report_fresh(r, 110000));
    EXPECT_FALSE(report_fresh(r, 110001));
    EXPECT_TRUE(report_fresh(r, 50000)) << "a report from the future counts as new";
}

}
}
