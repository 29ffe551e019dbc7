#pragma once

// The rule handlers that open and end visits of sealed programs and start and end away
// periods. Spending, warning and closing are the watch loop's; these only create and remove
// the records and book the away credit. Caller holds the state lock; nothing here saves.

#include "core/engine/engine.h"
#include "core/model/request.h"
#include "core/result.h"

namespace dorv {

inline constexpr u64 k_away_min_minutes = 5;
inline constexpr u64 k_away_max_minutes = 120;
// At most this much away time is credited as work per day.
inline constexpr u64 k_away_day_max_ms = 7200000;
// The timeline's name for credited away time.
inline constexpr char const* k_away_app = "Away from the PC";

Status open_rule(Engine& engine, request::Open const& req, u64 now);
Status end_rule(Engine& engine, request::End const& req, u64 now);
Status start_away_rule(Engine& engine, request::StartAway const& req, u64 now);
Status end_away_rule(Engine& engine, request::EndAway const& req, u64 now);

}
