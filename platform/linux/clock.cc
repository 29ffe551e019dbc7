#include "platform/clock.h"

#include "platform/linux/proc_files.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <unistd.h>

namespace dorv::platform {

namespace {

// False when the clock could not be read.
bool read_clock(clockid_t clock, timespec& out)
{
    return clock_gettime(clock, &out) == 0;
}

bool local_time(std::time_t secs, std::tm& out)
{
    return localtime_r(&secs, &out) != nullptr;
}

// A change of the wall clock smaller than this (drift, slewing) leaves the boot time alone.
constexpr std::int64_t k_clock_step_ns = 500000000;

// The wall clock less the time since boot, in ns: the boot instant as the wall clock sees it.
std::int64_t wall_less_uptime_ns()
{
    timespec real {};
    timespec boot {};
    if (!read_clock(CLOCK_REALTIME, real) || !read_clock(CLOCK_BOOTTIME, boot))
        return 0;
    return (static_cast<std::int64_t>(real.tv_sec) - boot.tv_sec) * 1000000000 + (real.tv_nsec - boot.tv_nsec);
}

// CLOCK_BOOTTIME counts suspend too, and is the clock the kernel gives a process's start on.
std::uint64_t boot_clock_ms()
{
    timespec ts {};
    if (!read_clock(CLOCK_BOOTTIME, ts) || ts.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// The kernel's record of this process's start (clock ticks after boot), which no late reading
// can miss: loading the libraries before main may take a while at a busy login. Where it can't
// be read, the first call's reading, later than the start but on the same clock.
std::uint64_t read_process_start_ms()
{
    long const ticks_per_sec = sysconf(_SC_CLK_TCK);
    std::optional<proc::StatFields> const stat = proc::read_stat(-1, static_cast<std::uint32_t>(getpid()));
    if (!stat || ticks_per_sec <= 0)
        return boot_clock_ms();
    auto const per_sec = static_cast<std::uint64_t>(ticks_per_sec);
    return stat->start_time / per_sec * 1000 + stat->start_time % per_sec * 1000 / per_sec;
}

class SystemClock final : public Clock {
public:
    std::uint64_t now_ms() const override
    {
        timespec ts {};
        if (!read_clock(CLOCK_REALTIME, ts) || ts.tv_sec < 0)
            return 0;
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
    }

    std::uint16_t minute_of_week() const override
    {
        std::tm tm {};
        if (!local_time(std::time(nullptr), tm))
            return 0;
        // tm_wday counts from Sunday; the week here starts on Monday.
        int weekday = (tm.tm_wday + 6) % 7;
        return static_cast<std::uint16_t>(weekday * 1440 + tm.tm_hour * 60 + tm.tm_min);
    }

    // Every request asks, so /proc/stat is read once, and again only when the wall clock has
    // been set since: the kernel's btime is the wall clock less the time since boot, which
    // two clock readings give cheaply.
    std::uint64_t boot_time_secs() const override
    {
        std::int64_t const offset = wall_less_uptime_ns();
        std::uint64_t const known = m_boot_secs.load(std::memory_order_relaxed);
        std::int64_t const anchor = m_anchor_ns.load(std::memory_order_relaxed);
        if (known != 0 && offset > anchor - k_clock_step_ns && offset < anchor + k_clock_step_ns)
            return known;
        std::uint64_t boot = 0;
        if (auto btime = proc::read_boot_time())
            boot = *btime;
        else if (offset > 0)
            boot = static_cast<std::uint64_t>(offset / 1000000000);
        m_anchor_ns.store(offset, std::memory_order_relaxed);
        m_boot_secs.store(boot, std::memory_order_relaxed);
        return boot;
    }

    std::uint64_t since_boot_ms() const override { return boot_clock_ms(); }

    std::string local_date(std::uint64_t ms) const override
    {
        std::tm tm {};
        if (!local_time(static_cast<std::time_t>(ms / 1000), tm))
            return "1970-01-01";
        char text[32];
        std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
        return std::string(text, n);
    }

private:
    // The boot time last read and the wall-less-uptime offset it was read at; 0 until read.
    mutable std::atomic<std::uint64_t> m_boot_secs { 0 };
    mutable std::atomic<std::int64_t> m_anchor_ns { 0 };
};

}

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

std::uint64_t process_start_since_boot_ms()
{
    static std::uint64_t const start = read_process_start_ms();
    return start;
}

}
