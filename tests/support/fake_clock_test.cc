/*
 * Checks FakeClock's calendar arithmetic against hand-worked cases, and checks that its readings
 * change only through its setters.
 */
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dorv::test {
namespace {

TEST(FakeClock, DerivesTheCalendarFromTheOffset)
{
    struct Case {
        std::uint64_t at;
        int offset;
        std::uint16_t minute;
        char const* date;
    };
    // Each expected minute is weekday * 1440 + minute of the day, with Monday as 0 and seconds
    // dropped. Sunday 23:59:59 is 6 * 1440 + 1439 = 10079. An hour behind UTC, the first instant
    // of 2024 is Sunday 23:00, which is 8640 + 1380 = 10020.
    Case cases[] = {
        { FakeClock::at(2024, 1, 1), 0, 0, "2024-01-01" },                        // Monday 00:00
        { FakeClock::at(2024, 1, 7, 23, 59, 59), 0, 10079, "2024-01-07" },       // Sunday 23:59:59
        { FakeClock::at(2024, 3, 4, 9, 30, 0, 60), 60, 570, "2024-03-04" },      // Monday 09:30 at UTC+1
        { FakeClock::at(2024, 1, 1), -60, 10020, "2023-12-31" },                 // Sunday 23:00, an hour behind
        { 0, 0, 3 * 1440, "1970-01-01" },                                        // a Thursday
    };
    for (auto const& c : cases) {
        FakeClock clock(c.at, c.offset);
        EXPECT_EQ(clock.minute_of_week(), c.minute) << c.date;
        EXPECT_EQ(clock.local_date(clock.now_ms()), c.date);
    }
}

TEST(FakeClock, MovesOnlyWhenTold)
{
    FakeClock clock;
    EXPECT_EQ(clock.now_ms(), FakeClock::k_default_start);
    // 61 seconds past Monday 00:00 is still minute 1, and clearing the pin brings that derived
    // value back.
    clock.advance(61000);
    EXPECT_EQ(clock.now_ms(), FakeClock::k_default_start + 61000);
    EXPECT_EQ(clock.minute_of_week(), 1);
    clock.set_minute_of_week(5000);
    EXPECT_EQ(clock.minute_of_week(), 5000);
    clock.clear_minute_of_week();
    EXPECT_EQ(clock.minute_of_week(), 1);
    clock.set_boot_time(42);
    EXPECT_EQ(clock.boot_time_secs(), 42u);
    // An offset of a whole day moves the local date forward while now_ms stays the same.
    clock.set_utc_offset(24 * 60);
    EXPECT_EQ(clock.local_date(clock.now_ms()), "2024-01-02");
}


}
}
