#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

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

std::uint64_t boot_clock_ms()
{
    timespec boot {};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return static_cast<std::uint64_t>(boot.tv_sec) * 1000 + static_cast<std::uint64_t>(boot.tv_nsec) / 1000000;
}

TEST(SystemClock, SinceBootIsTheBootClock)
{
    std::uint64_t const before = boot_clock_ms();
    std::uint64_t const got = platform::system_clock().since_boot_ms();
    std::uint64_t const after = boot_clock_ms();
    EXPECT_LE(before, got);
    EXPECT_LE(got, after);
}

// The process's start as the kernel keeps it (the 22nd field of /proc/self/stat, in clock ticks
// since boot), on the same clock: before anything this test reads, the same at every call.
TEST(SystemClock, TheProcessStartIsTheKernelsOnTheBootClock)
{
    std::ifstream file("/proc/self/stat");
    std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    std::uint64_t const ticks_per_sec = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    std::uint64_t const expected = std::stoull(field) * 1000 / ticks_per_sec;

    std::uint64_t const start = platform::process_start_since_boot_ms();
    EXPECT_EQ(start, expected);
    EXPECT_LE(start, platform::system_clock().since_boot_ms());
    EXPECT_EQ(platform::process_start_since_boot_ms(), start);
}

}
}
