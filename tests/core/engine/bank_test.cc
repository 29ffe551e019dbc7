/*
 * Tests the bank arithmetic. accrue_work turns worked milliseconds into banked play time at a
 * rate, under a cap. roll_day closes a day into a bounded history and clears the daily counters.
 * record_stretch merges or appends foreground stretches in a bounded log, and the saturating
 * helpers clamp instead of wrapping. Each test sets its state by hand or with new_engine and
 * checks the fields right after one or a few calls.
 */
#include "core/engine/bank.h"

#include "core/engine/saturating.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

// Cap on bank_ms shared by every accrue_work case below.
constexpr u64 k_cap = 7200000;

TEST(AccrueWork, RatesRoundingAndCap)
{
    // One accrue_work call: starting bank, milliseconds worked and rate, with the expected bank
    // and the amount credited to earned_ms_today.
    struct Case {
        char const* what;
        u64 bank;
        u64 worked;
        double rate;
        u64 bank_after;
        u64 earned;
    };
    // Earnings are worked / rate rounded half away from zero, so 1000 / 6.0 = 166.67 gives 167 and
    // 2 / 4.0 = 0.5 gives 1. Only what fits under the cap counts as earned: (k_cap - 100) + 400
    // stops at k_cap with 100 earned. A bank already above the cap is neither cut nor raised, and
    // rate 0 fills the bank to the cap.
    Case const cases[] = {
        { "default rate", 0, 1000, 2.5, 400, 400 },
        { "workMin 60 rounds 166.67 up", 0, 1000, 6.0, 167, 167 },
        { "workMin 30 rounds 333.33 down", 0, 1000, 3.0, 333, 333 },
        { "workMin 10", 0, 1000, 1.0, 1000, 1000 },
        { "half rounds away from zero", 0, 2, 4.0, 1, 1 },
        { "up to the cap", k_cap - 100, 1000, 2.5, k_cap, 100 },
        { "above the cap stays", 8000000, 1000, 2.5, 8000000, 0 },
        { "rate 0 fills to the cap", 5, 1, 0.0, k_cap, k_cap - 5 },
    };
    for (Case const& c : cases) {
        BankState b;
        b.bank_ms = c.bank;
        // Non-zero daily sums show that accrue_work adds to them rather than overwriting them.
        b.earned_ms_today = 10;
        b.work_ms_today = 20;
        accrue_work(b, c.worked, c.rate, k_cap);
        EXPECT_EQ(b.bank_ms, c.bank_after) << c.what;
        EXPECT_EQ(b.earned_ms_today, 10 + c.earned) << c.what;
        EXPECT_EQ(b.work_ms_today, 20 + c.worked) << c.what;
    }
}

TEST(AccrueWork, NothingForNoWorkAndNoWrapAtTheTop)
{
    BankState b;
    b.work_ms_today = 5;
    accrue_work(b, 0, 2.5, k_cap);
    // Zero work leaves every field as it was, compared with a default state that has the same work
    // sum.
    BankState expected;
    expected.work_ms_today = 5;
    EXPECT_EQ(b, expected);

    // An enormous cap (capMin near the top of u64) saturates instead of wrapping to a small
    // number, and the sums stick at the top.
    b = BankState {};
    b.work_ms_today = k_u64_max - 1;
    // The cap saturates to k_u64_max and 1000 / 1e-300 rounds to k_u64_max, so the bank reaches
    // the top. work_ms_today, (max - 1) + 1000, sticks at max.
    accrue_work(b, 1000, 1e-300, minutes_to_ms(k_u64_max / 2));
    EXPECT_EQ(b.bank_ms, k_u64_max);
    EXPECT_EQ(b.work_ms_today, k_u64_max);
}

TEST(RollDay, FirstDayOnlySetsTheDate)
{
    BankState b;
    b.bank_ms = 1234;
    b.pocket_used_ms = 9;
    b.opens_today["Game"] = 2;
    b.away_ms_today = 7;
    // With day still empty there is no day to close, so no history entry is written. The bank
    // survives, while the pocket, opens and away counters are reset.
    roll_day(b, "2024-05-02");
    EXPECT_TRUE(b.history.empty());
    EXPECT_EQ(b.day, "2024-05-02");
    EXPECT_EQ(b.bank_ms, 1234u);
    EXPECT_EQ(b.pocket_used_ms, 0u);
    EXPECT_TRUE(b.opens_today.empty());
    EXPECT_EQ(b.away_ms_today, 0u);
}

TEST(RollDay, ClosesTheDayIntoAFullHistory)
{
    BankState b;
    b.day = "2024-05-01";
    // 28 entries fill the history, so closing a day must drop the oldest to keep the size at 28.
    for (int i = 0; i < 28; ++i)
        b.history.push_back(DayLog { "old" + std::to_string(i), 0, 0, 0, {}, 0, 0, {} });
    b.bank_ms = 50;
    b.pocket_used_ms = 1;
    b.work_ms_today = 2;
    b.play_ms_today = 3;
    b.earned_ms_today = 4;
    b.opens_today["Game"] = 5;
    b.tries_today["Game"] = 6;

    roll_day(b, "2024-05-02");
    ASSERT_EQ(b.history.size(), 28u);
    EXPECT_EQ(b.history.front().day, "old1");
    // The closed day lands at the back with its date, work, play, bank, opens, earned, pocket and
    // tries, in DayLog's field order.
    EXPECT_EQ(b.history.back(), (DayLog { "2024-05-01", 2, 3, 50, { { "Game", 5 } }, 4, 1, { { "Game", 6 } } }));
    EXPECT_EQ(b.day, "2024-05-02");
    EXPECT_EQ(b.bank_ms, 50u);
    EXPECT_TRUE(b.tries_today.empty());
    // The bank carries into the new day, and every daily sum restarts at zero.
    EXPECT_EQ(b.work_ms_today + b.play_ms_today + b.earned_ms_today + b.pocket_used_ms, 0u);

    BankState const same = b;
    // Rolling to the current day or to an earlier date leaves the whole state unchanged.
    roll_day(b, "2024-05-02");
    roll_day(b, "2024-04-30");
    EXPECT_EQ(b, same);
}

TEST(RecordStretch, MergesAcrossShortPausesOnly)
{
    Engine e = new_engine(Saved {});
    // A zero length records nothing.
    record_stretch(e, 1000, 0, List::Work, "Code");
    EXPECT_TRUE(e.saved.today_log.empty());

    // A stretch covers now - length to now. That gives 9000 to 10000, then 10000 to 11000, which
    // starts at the previous end and merges into 9000 to 11000.
    record_stretch(e, 10000, 1000, List::Work, "Code");
    record_stretch(e, 11000, 1000, List::Work, "Code");
    ASSERT_EQ(e.saved.today_log.size(), 1u);
    EXPECT_EQ(e.saved.today_log[0], (Stretch { 9000, 11000, List::Work, "Code" }));

    // New stretch starts exactly 120000 after the last end: merged.
    record_stretch(e, 11000 + 120000 + 1000, 1000, List::Work, "Code");
    ASSERT_EQ(e.saved.today_log.size(), 1u);
    EXPECT_EQ(e.saved.today_log[0].to, 132000u);
    // 120001 after: a new one.
    record_stretch(e, 132000 + 120001 + 1000, 1000, List::Work, "Code");
    ASSERT_EQ(e.saved.today_log.size(), 2u);
    // Same app on the other list: a new one.
    record_stretch(e, 254001 + 1000, 1000, List::Sealed, "Code");
    EXPECT_EQ(e.saved.today_log.size(), 3u);
    // A length beyond now starts at 0.
    record_stretch(e, 500, 1000, List::Sealed, "Other");
    // now - length would fall below zero, so the start clamps to 0 instead of wrapping.
    EXPECT_EQ(e.saved.today_log.back().from, 0u);
}

TEST(RecordStretch, KeepsTheLast600)
{
    Engine e = new_engine(Saved {});
    // Each stretch ends 1000000 ms after the last and the app alternates, so none merge and 601
    // entries are offered.
    for (u64 i = 0; i < 601; ++i)
        record_stretch(e, 1000000 * (i + 1), 1000, List::Work, i % 2 ? "A" : "B");
    ASSERT_EQ(e.saved.today_log.size(), 600u);
    // The first stretch (to 1000000) is dropped, and the log keeps the newest 600.
    EXPECT_EQ(e.saved.today_log.front().to, 2000000u);
}

TEST(Saturating, NeverWraps)
{
    // k_u64_max / 1000 minutes is more milliseconds than a u64 holds, so it saturates. Negative
    // and NaN inputs round to 0, huge ones round to k_u64_max, and 2.5 rounds up to 3.
    EXPECT_EQ(sat_add(k_u64_max, 1), k_u64_max);
    EXPECT_EQ(sat_sub(1, 2), 0u);
    EXPECT_EQ(minutes_to_ms(k_u64_max / 1000), k_u64_max);
    EXPECT_EQ(minutes_to_ms(2), 120000u);
    EXPECT_EQ(sat_inc(k_u32_max), k_u32_max);
    EXPECT_EQ(round_to_u64(-3.0), 0u);
    EXPECT_EQ(round_to_u64(1e300), k_u64_max);
    EXPECT_EQ(round_to_u64(std::nan("")), 0u);
    EXPECT_EQ(round_to_u64(2.5), 3u);
}

}
}
