#pragma once

// Counters and durations never wrap: a sum, product or difference that would leave the range
// of its type sticks at the nearest end instead. A wrapped bank or lock time would silently
// hand out hours of play or end a lock early.

#include "core/model/records.h"

#include <cmath>
#include <limits>

namespace dorv {

inline constexpr u64 k_u64_max = std::numeric_limits<u64>::max();
inline constexpr u32 k_u32_max = std::numeric_limits<u32>::max();

constexpr u64 sat_add(u64 a, u64 b)
{
    u64 r = a + b;
    return r < a ? k_u64_max : r;
}

// a − b, or 0 when b is larger.
constexpr u64 sat_sub(u64 a, u64 b) { return a > b ? a - b : 0; }

constexpr u64 sat_mul(u64 a, u64 b)
{
    if (a != 0 && b > k_u64_max / a)
        return k_u64_max;
    return a * b;
}

constexpr u32 sat_inc(u32 n) { return n == k_u32_max ? n : n + 1; }

// Minutes (as the settings hold them) to milliseconds.
constexpr u64 minutes_to_ms(u64 minutes) { return sat_mul(minutes, 60000); }

// A float rounded half away from zero and clamped into u64 by hand; NaN gives 0.
inline u64 round_to_u64(double x)
{
    if (!(x > 0.0))
        return 0;
    double r = std::round(x);
    // 2^64 is exactly representable; anything at or above it is out of range.
    if (r >= 18446744073709551616.0)
        return k_u64_max;
    return static_cast<u64>(r);
}

}
