#include "platform/clock.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace dorv::test {
namespace {

// Runs a test body under a fixed time zone, restoring the previous one afterwards.
class TimeZone {
public:
    explicit TimeZone(char const* tz)
    {
        if (char const* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

// The minute of the week of a Unix time, computed by hand at a fixed UTC offset.
std::uint16_t expected_minute(std::time_t secs, int offset_min)
{
    std::int64_t minutes = secs / 60 + offset_min;
    std::int64_t day = minutes / 1440;
    return static_cast<std::uint16_t>(((day + 3) % 7) * 1440 + minutes % 1440);
}

TEST(SystemClock, FollowsTheWallClock)
{
    auto& clock = platform::system_clock();
    timespec before {};
    clock_gettime(CLOCK_REALTIME, &before);
    std::uint64_t now = clock.now_ms();
    timespec after {};
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(now, static_cast<std::uint64_t>(before.tv_sec) * 1000 + before.tv_nsec / 1000000);
    EXPECT_LE(now, static_cast<std::uint64_t>(after.tv_sec) * 1000 + after.tv_nsec / 1000000);
}

TEST(SystemClock, LocalCalendar)
{
    auto& clock = platform::system_clock();
    {
        TimeZone utc("UTC0");
        std::time_t before = std::time(nullptr);
        auto minute = clock.minute_of_week();
        std::time_t after = std::time(nullptr);
        EXPECT_TRUE(minute == expected_minute(before, 0) || minute == expected_minute(after, 0)) << minute;
        EXPECT_EQ(clock.local_date(0), "1970-01-01");
        EXPECT_EQ(clock.local_date(86399999), "1970-01-01");
        EXPECT_EQ(clock.local_date(86400000), "1970-01-02");
        EXPECT_EQ(clock.local_date(1709510400000), "2024-03-04");
    }
    {
        // Five hours behind: the first instant of 1970 is still the last day of 1969 there.
        TimeZone behind("EST5");
        EXPECT_EQ(clock.local_date(0), "1969-12-31");
        std::time_t before = std::time(nullptr);
        auto minute = clock.minute_of_week();
        std::time_t after = std::time(nullptr);
        EXPECT_TRUE(minute == expected_minute(before, -300) || minute == expected_minute(after, -300)) << minute;
    }
}

TEST(SystemClock, BootTimeAgreesWithTheUptime)
{
    timespec real {};
    timespec boot {};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    auto expected = static_cast<std::uint64_t>(real.tv_sec - boot.tv_sec);
    auto got = platform::system_clock().boot_time_secs();
    EXPECT_LE(got > expected ? got - expected : expected - got, 2u);
}

TEST(FakeClock, DerivesTheCalendarFromTheOffset)
{
    struct Case {
        std::uint64_t at;
        int offset;
        std::uint16_t minute;
        char const* date;
    };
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
    clock.advance(61000);
    EXPECT_EQ(clock.now_ms(), FakeClock::k_default_start + 61000);
    EXPECT_EQ(clock.minute_of_week(), 1);
    clock.set_minute_of_week(5000);
    EXPECT_EQ(clock.minute_of_week(), 5000);
    clock.clear_minute_of_week();
    EXPECT_EQ(clock.minute_of_week(), 1);
    clock.set_boot_time(42);
    EXPECT_EQ(clock.boot_time_secs(), 42u);
    clock.set_utc_offset(24 * 60);
    EXPECT_EQ(clock.local_date(clock.now_ms()), "2024-01-02");
}

}
}
