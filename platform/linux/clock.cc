#include "platform/clock.h"

#include "platform/linux/proc_files.h"

#include <ctime>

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

    std::uint64_t boot_time_secs() const override
    {
        // The kernel keeps btime in step with changes of the wall clock.
        if (auto btime = proc::read_boot_time())
            return *btime;
        timespec real {};
        timespec boot {};
        if (!read_clock(CLOCK_REALTIME, real) || !read_clock(CLOCK_BOOTTIME, boot) || real.tv_sec < boot.tv_sec)
            return 0;
        return static_cast<std::uint64_t>(real.tv_sec - boot.tv_sec);
    }

    std::string local_date(std::uint64_t ms) const override
    {
        std::tm tm {};
        if (!local_time(static_cast<std::time_t>(ms / 1000), tm))
            return "1970-01-01";
        char text[32];
        std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
        return std::string(text, n);
    }
};

}

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

}
