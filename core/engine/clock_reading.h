#pragma once

// The engine's reading of the clock (the minute of the week and the boot time, stored by
// set_clock) and the tests judged against it: weekly time ranges, locks, the freshness of the
// tray app's report, and the typed sentence. The clock itself is platform::Clock, which the
// caller reads and hands in, so everything here is a pure function of the engine.

#include "core/engine/engine.h"

#include <optional>
#include <string>
#include <string_view>

namespace dorv {

inline constexpr u16 k_minutes_per_week = 10080;
// A restart lock ends only when the boot time moved by more than this; two readings of the
// boot time of one boot may differ by a second.
inline constexpr u64 k_restart_slack_secs = 60;

// Stores the minute of the week (mod 10080) and the boot time, and ends a restart lock once
// the PC has booted again since it was set. Caller holds the state lock.
void set_clock(Engine& engine, u16 minute, u64 boot_secs);

// Whether a weekly locked time range is in force at the engine's stored minute of the week.
// False until set_clock has run once.
bool in_schedule(Engine const& engine);

// A timed lock is running: lockUntil is set and now is before it.
bool lock_on(Engine const& engine, u64 now);

// A lock is on or a weekly time range is in force. The level does not count. Rule handlers,
// the status answer and the sync use this.
bool locked_now(Engine const& engine, u64 now);

// The level is `locked` or locked_now. The lock-taking form for the service lives in
// guard/lock_in_force.h; the uninstall mode calls this one on an engine of its own.
bool lock_in_force_at(Engine const& engine, u64 now);

// Whether the user typed the sentence, ignoring leading and trailing white space.
bool check_sentence(std::optional<std::string> const& sentence);

// Whether the tray app's latest report still counts at `now` (at most 10000 ms old).
bool report_fresh(ForegroundReport const& report, u64 now);

}
