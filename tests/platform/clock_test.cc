#include "platform/clock.h"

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

}
}
