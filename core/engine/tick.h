#pragma once

// One pass of the watch loop as a pure function: the engine, a snapshot of the running
// processes and the clock readings in; the process ids to close out. The thread, the locks,
// the closing itself and the saving live in guard/watch_loop.

#include "core/engine/engine.h"

#include <string>
#include <vector>

namespace dorv {

// One running process as a pass sees it.
struct SeenProcess {
    std::string exe; // exe file name as the process table names it (any letter case)
    u32 pid { 0 };
};
using ProcessSnapshot = std::vector<SeenProcess>;

// What the loop read from the clock just before the pass.
struct ClockReading {
    u16 minute_of_week { 0 };
    u64 boot_secs { 0 };
    u64 now_ms { 0 };
    std::string today; // local date "%Y-%m-%d"
};

// Pass constants.
inline constexpr u64 k_dt_cap_ms = 5000;
inline constexpr u64 k_idle_limit_ms = 60000;
inline constexpr u64 k_reclose_window_ms = 5000;
inline constexpr u64 k_visit_lapse_ms = 300000;

// First run only: seals the built-in browsers that are not running now, once for good.
// Caller holds the state lock.
void seal_browsers_once(Engine& engine, ProcessSnapshot const& processes);

// The pass's main computation: clock and day, elapsed time, due unseals, visits, closes,
// work. Returns the process ids to close, in order. Caller holds the state lock.
std::vector<u32> tick(Engine& engine, ProcessSnapshot const& processes, ClockReading const& clock);

}
