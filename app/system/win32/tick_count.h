#pragma once

#include <cstdint>

namespace dorv::app {

// Milliseconds from `earlier` to `now` on the system's 32-bit tick counter. The counter wraps
// about every 49.7 days; the difference taken modulo 2^32 stays right across one wrap.
constexpr std::uint32_t ticks_between(std::uint32_t earlier, std::uint32_t now)
{
    return now - earlier;
}

}
