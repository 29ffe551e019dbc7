#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace dorv::test {

// A clock the test sets and moves. Local time is UTC shifted by a fixed offset (no daylight
// saving), so every reading follows from the numbers the test gave. Thread-safe: a test may
// move it while guard threads read it.
//
//   FakeClock clock(FakeClock::at(2024, 3, 4, 9, 30)); // Monday 09:30 local
//   clock.advance(1000);
class FakeClock : public platform::Clock {
public:
    // 2024-01-01 00:00 UTC, a Monday.
    static constexpr std::uint64_t k_default_start = 1704067200000;

    explicit FakeClock(std::uint64_t now_ms = k_default_start, int utc_offset_min = 0);

    // The instant whose local time (at the given offset) is this date and time.
    static std::uint64_t at(int year, unsigned month, unsigned day, unsigned hour = 0,
        unsigned minute = 0, unsigned second = 0, int utc_offset_min = 0);

    // Sets the wall clock, as a time sync or the user does: the clock since boot stays.
    void set_now(std::uint64_t ms) { m_now.store(ms); }
    // Time passes: on the wall clock and since boot alike.
    void advance(std::uint64_t ms)
    {
        m_now.fetch_add(ms);
        m_since_boot.fetch_add(ms);
    }
    void set_since_boot(std::uint64_t ms) { m_since_boot.store(ms); }
    void set_boot_time(std::uint64_t secs) { m_boot.store(secs); }
    void set_utc_offset(int minutes) { m_offset.store(minutes); }
    // Pins minute_of_week to a value regardless of now; clear_minute_of_week() undoes it.
    void set_minute_of_week(std::uint16_t minute) { m_minute.store(minute); }
    void clear_minute_of_week() { m_minute.store(-1); }

    std::uint64_t now_ms() const override { return m_now.load(); }
    std::uint16_t minute_of_week() const override; // derived from now and the offset unless pinned
    std::uint64_t boot_time_secs() const override { return m_boot.load(); }
    std::uint64_t since_boot_ms() const override { return m_since_boot.load(); }
    std::string local_date(std::uint64_t ms) const override;

private:
    std::atomic<std::uint64_t> m_now;
    std::atomic<std::uint64_t> m_boot { 1704060000 }; // two hours before the default start
    std::atomic<std::uint64_t> m_since_boot { 7200000 };
    std::atomic<int> m_offset;
    std::atomic<int> m_minute { -1 };
};

}
