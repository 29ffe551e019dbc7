#pragma once

// Small helpers shared by the rule tests: an engine at a fixed time and the ways to lock it.

#include "core/engine/clock_reading.h"
#include "core/engine/engine.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::testing {

// 2024-05-06 12:00:00 UTC, a whole minute.
inline constexpr u64 k_now = 1714996800000;
inline constexpr u64 k_minute = 60000;
inline std::string const k_sentence_text = k_sentence;

inline Engine fresh_engine(Level level = Level::Firm)
{
    Engine e;
    e.saved.level = level;
    return e;
}

// A timed lock that runs for another hour.
inline void lock_for_an_hour(Engine& e)
{
    e.saved.lock_until = k_now + 60 * k_minute;
}

// A weekly range over the whole of every day except the last minute, in force at 10:00 Monday.
inline void time_range_in_force(Engine& e)
{
    e.saved.schedule.push_back(Window { 127, 0, 1439 });
    set_clock(e, 600, 0);
}

#define EXPECT_REFUSED(status, sentence)               \
    do {                                               \
        auto const& s_ = (status);                     \
        EXPECT_FALSE(s_.ok());                         \
        EXPECT_EQ(s_.error(), std::string(sentence));  \
    } while (0)

}
