#include "platform/clock.h"

#include <windows.h>

#include <cstdio>

namespace dorv::platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr std::uint64_t k_ticks_per_ms = 10000;
constexpr std::uint64_t k_unix_epoch_ticks = 116444736000000000ULL;

std::uint64_t ticks_of(FILETIME const& time)
{
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

FILETIME file_time_of(std::uint64_t ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// The tick count runs from the system's start and counts sleep; a service and a user's
// program read the same one.
std::uint64_t boot_clock_ms() { return GetTickCount64(); }

// A wall-clock span longer than this between the process's creation and the reading below is
// no load time but a step of the clock.
constexpr std::uint64_t k_load_bound_ms = 10000;

// The process's creation on the tick count. The system keeps it on the wall clock only, so it
// is converted at once, as the process starts: the wall clock is trusted over the libraries'
// loading alone, and where it went back or leapt in that span, the reading's own time stands.
std::uint64_t read_process_start_ms()
{
    std::uint64_t const up = boot_clock_ms();
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) || ticks_of(created) > ticks_of(now))
        return up;
    std::uint64_t const loading = (ticks_of(now) - ticks_of(created)) / k_ticks_per_ms;
    return loading > k_load_bound_ms || loading > up ? up : up - loading;
}

// Taken while the program's statics are made, before main.
std::uint64_t const g_process_start_ms = read_process_start_ms();

class SystemClock final : public Clock {
public:
    std::uint64_t now_ms() const override
    {
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        std::uint64_t const ticks = ticks_of(now);
        if (ticks < k_unix_epoch_ticks)
            return 0;
        return (ticks - k_unix_epoch_ticks) / k_ticks_per_ms;
    }

    std::uint16_t minute_of_week() const override
    {
        SYSTEMTIME local;
        GetLocalTime(&local);
        // wDayOfWeek counts from Sunday; the week here starts on Monday.
        int const weekday = (local.wDayOfWeek + 6) % 7;
        return static_cast<std::uint16_t>(weekday * 1440 + local.wHour * 60 + local.wMinute);
    }

    std::uint64_t boot_time_secs() const override
    {
        // The tick count runs since the start of the system; the boot instant that other
        // calls report may be the start of something else (under an emulation layer, its
        // server).
        std::uint64_t const now = now_ms();
        std::uint64_t const up = GetTickCount64();
        return now > up ? (now - up) / 1000 : 0;
    }

    std::uint64_t since_boot_ms() const override { return boot_clock_ms(); }

    std::string local_date(std::uint64_t ms) const override
    {
        SYSTEMTIME utc;
        SYSTEMTIME local;
        FILETIME const time = file_time_of(k_unix_epoch_ticks + ms * k_ticks_per_ms);
        if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
            return "1970-01-01";
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(local.wYear), unsigned(local.wMonth), unsigned(local.wDay));
        return text;
    }
};

}

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

std::uint64_t process_start_since_boot_ms() { return g_process_start_ms; }

}
