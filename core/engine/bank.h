#pragma once

// The guard's counters: work credited to the bank, the day rollover into the history and today's
// timeline. Caller holds the state lock; nothing here saves.

#include "core/engine/engine.h"

#include <string_view>

namespace dorv {

inline constexpr std::size_t k_history_max = 28;
inline constexpr std::size_t k_today_log_max = 600;
// Two stretches of one program on one list merge across a pause of at most this long.
inline constexpr u64 k_stretch_merge_ms = 120000;

// Credits `worked_ms` of work at `rate` ms of work per ms of play, never above `cap_ms` and
// never lowering the bank. Callers pass rate = workMin / 10.0 and cap = capMin × 60000.
void accrue_work(BankState& bank, u64 worked_ms, double rate, u64 cap_ms);

// Whether day `a` is earlier than day `b`, compared as byte strings.
bool day_earlier(std::string_view a, std::string_view b);

// Closes the stored day into the history when it is earlier than `today` and starts the new
// day. A `today` that is not later changes nothing.
void roll_day(BankState& bank, std::string_view today);

// After the clock went back past midnight the local date lies before the stored day. The day
// then becomes `today` without a new-day reset: totals, emergency minutes and history stay,
// and the next real midnight rolls the day over as usual. Returns whether the day moved.
// Only for a clock seen going back: a sync may have moved the day up to one day ahead, and
// that day stands.
bool take_day_back(BankState& bank, std::string_view today);

// Adds `d` ms ending at `now` to today's timeline, extending the last stretch when it is the
// same program on the same list and the pause was at most two minutes.
void record_stretch(Engine& engine, u64 now, u64 d, List list, std::string_view app);

// The rate and cap that the settings give.
double work_rate(Prefs const& prefs);
u64 cap_ms(Prefs const& prefs);

}
