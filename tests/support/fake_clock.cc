/*
 * Turns a millisecond instant and a fixed UTC offset into a minute of the week and a local
 * calendar date, and turns a local date and time back into an instant. Both directions work in
 * whole days since 1970-01-01 through std::chrono's calendar types.
 */
#include "tests/support/fake_clock.h"

#include <chrono>
#include <cstdio>

namespace dorv::test {

namespace {

// Whole local minutes since 1970-01-01 00:00 local, floored.
std::int64_t local_minutes(std::uint64_t ms, int offset_min)
{
    return static_cast<std::int64_t>(ms / 60000) + offset_min;
}

// Division rounded toward negative infinity: floor_div(-1, 1440) is -1, where a / b alone gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}

FakeClock::FakeClock(std::uint64_t now_ms, int utc_offset_min)
    : m_now(now_ms)
    , m_offset(utc_offset_min)
{
}

std::uint64_t FakeClock::at(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
    unsigned second, int utc_offset_min)
{
    using namespace std::chrono;
    // For example, at(2024, 3, 4, 9, 30, 0, 60) is 09:30 at UTC+1, so 3600 seconds are subtracted
    // to give 08:30 UTC. Instants before the epoch are clamped to 0.
    auto days = sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)));
    std::int64_t secs = static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400
        + hour * 3600 + minute * 60 + second - static_cast<std::int64_t>(utc_offset_min) * 60;
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs) * 1000;
}

std::uint16_t FakeClock::minute_of_week() const
{
    int pinned = m_minute.load();
    if (pinned >= 0)
        return static_cast<std::uint16_t>(pinned);
    // For the default start, 28401120 minutes make exactly day 19723, and (19723 + 3) % 7 = 0, so
    // the result is Monday minute 0. The extra + 7 keeps the weekday non-negative before 1970.
    std::int64_t minutes = local_minutes(m_now.load(), m_offset.load());
    std::int64_t day = floor_div(minutes, 1440);
    // 1970-01-01 was a Thursday: weekday 3 when Monday is 0.
    std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
    std::int64_t in_day = minutes - day * 1440;
    return static_cast<std::uint16_t>(weekday * 1440 + in_day);
}

std::string FakeClock::local_date(std::uint64_t ms) const
{
    using namespace std::chrono;
    std::int64_t day = floor_div(local_minutes(ms, m_offset.load()), 1440);
    year_month_day ymd { sys_days(days(day)) };
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

}
