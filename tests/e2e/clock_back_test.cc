// The clock set back past midnight: the day follows it without a new-day reset, and the next
// real midnight rolls over as usual.

#include "tests/e2e/fixture.h"

#include <string>

namespace dorv::test {
namespace {

// Runs a guard on the fake clock through two clock oddities around midnight: a clock set back a
// year, and a day set ahead by a sync request just before midnight. Each test checks that the
// stored day follows, that no extra day is closed into history, and that only a real midnight
// rolls the day over.
TEST_F(GuardDay, AClockSetBackAYearTakesTheDayBackWithoutANewDayAndTheNextMidnightRollsOver)
{
    pass();
    ASSERT_EQ(guard.engine.saved.bank.day, "2024-03-04");
    BankState& bank = guard.engine.saved.bank;
    bank.work_ms_today = 600000;
    bank.pocket_used_ms = 120000;
    bank.bank_ms = 900000;

    // A year back, just past midnight.
    clock.set_now(FakeClock::at(2023, 3, 4, 0, 5));
    testing::internal::CaptureStderr();
    pass();
    std::string const said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "dorv-guard: the clock went back: the day is now 2023-03-04 (was 2024-03-04)\n");
    EXPECT_EQ(bank.day, "2023-03-04");
    EXPECT_EQ(bank.work_ms_today, 600000u) << "the totals stay";
    // 180000 is 300000 less the 120000 of pocket_used_ms set above, so the pocket was not
    // refilled.
    EXPECT_EQ(shown("pocketLeftMs"), "180000") << "no fresh emergency minutes";
    EXPECT_TRUE(bank.history.empty()) << "no day was closed";
    // Ten passes reach the every-tenth-pass save.
    for (int i = 0; i < 10; ++i)
        pass();
    EXPECT_EQ(on_disk().bank.day, "2023-03-04") << "the periodic save keeps it";

    // The next real midnight closes the day as always.
    clock.set_now(FakeClock::at(2023, 3, 5, 0, 0, 1));
    pass();
    EXPECT_EQ(bank.day, "2023-03-05");
    ASSERT_EQ(bank.history.size(), 1u);
    EXPECT_EQ(bank.history[0].day, "2023-03-04");
    EXPECT_EQ(bank.history[0].work_ms, 600000u);
    EXPECT_EQ(bank.work_ms_today, 0u);
    // The pocket is full again because the rollover cleared its use.
    EXPECT_EQ(shown("pocketLeftMs"), "300000");
    EXPECT_EQ(bank.bank_ms, 900000u) << "the bank carries over";
}

TEST_F(GuardDay, ADaySetAheadByTheExtensionNearMidnightStandsWhileTheClockRunsOn)
{
    clock.set_now(FakeClock::at(2024, 3, 4, 23, 59, 58));
    pass();
    // The sync moves the day two seconds early; the reply need only begin with the ok field.
    ASSERT_EQ(send(R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"2024-03-05"})").find(R"({"ok":true)"), 0u);
    ASSERT_EQ(guard.engine.saved.bank.day, "2024-03-05");
    testing::internal::CaptureStderr();
    // This pass crosses real midnight into the day already stored, so it has nothing to roll over
    // or report.
    pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(guard.engine.saved.bank.day, "2024-03-05");
    EXPECT_EQ(guard.engine.saved.bank.history.size(), 1u) << "one rollover, not two";
    pass();
    pass();
    EXPECT_EQ(guard.engine.saved.bank.history.size(), 1u);
}

}
}
