#pragma once

#include <cstdint>
#include <string>

namespace dorv::platform {

// The wall clock and the local calendar. Implementations are thread-safe.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 UTC, sub-millisecond rest dropped; 0 before 1970.
    virtual std::uint64_t now_ms() const = 0;
    // Local minute of the week: weekday (Monday 0 … Sunday 6) × 1440 + hour × 60 + minute.
    virtual std::uint16_t minute_of_week() const = 0;
    // The PC's boot time in whole seconds since 1970.
    virtual std::uint64_t boot_time_secs() const = 0;
    // Milliseconds since the system started, time asleep included. Nobody sets this clock, so
    // unlike the wall clock it never steps, and every process of the machine (a service and a
    // user's program alike) reads the same value at the same moment.
    virtual std::uint64_t since_boot_ms() const = 0;
    // The local date of an instant as "%Y-%m-%d".
    virtual std::string local_date(std::uint64_t ms) const = 0;
};

// The system's clock.
Clock& system_clock();

// When this process started, on the clock of Clock::since_boot_ms: whatever the wall clock has
// done since, a process started later has a larger value. Read once; the same every call.
std::uint64_t process_start_since_boot_ms();

}
