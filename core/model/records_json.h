#pragma once

// JSON forms of the shared records, in four families:
// - *_from_request: from a value inside an already parsed request; the error texts are the
//   ones the client sees after "bad request: " (no position).
// - read_*: from a value of the state file; stricter (an enumeration's single-key object
//   form must hold null), and the error text is never shown to anyone.
// - *_to_value / put_*: into an answer object; answers are written with sorted keys.
// - write_*: as text: into the state file, keys in declared order, or into an answer written
//   straight from the state, keys in byte order (as the writer's key order says).
// Each record's fields are described once, in record_forms.h; all four families walk that.

#include "core/json/json.h"
#include "core/model/records.h"
#include "core/result.h"

#include <optional>
#include <string_view>
#include <vector>

namespace dorv {

// The JSON names of the enumerations.
std::string_view list_name(List list);
std::string_view level_name(Level level);
std::string_view seal_style_name(SealStyle style);
std::string_view timer_corner_name(TimerCorner corner);
std::string_view lock_kind_name(LockKind kind);

// From a request.
Result<AppRule> app_rule_from_request(json::Value const& v);
Result<List> list_from_request(json::Value const& v);
Result<Level> level_from_request(json::Value const& v);
Result<Prefs> prefs_from_request(json::Value const& v);
Result<SealStyle> seal_style_from_request(json::Value const& v);
Result<TimerCorner> timer_corner_from_request(json::Value const& v);
Result<Window> window_from_request(json::Value const& v);

// From the state file.
Result<AppRule> read_app_rule(json::Value const& v);
Result<List> read_list(json::Value const& v);
Result<Level> read_level(json::Value const& v);
Result<Prefs> read_prefs(json::Value const& v);
Result<SealStyle> read_seal_style(json::Value const& v);
Result<TimerCorner> read_timer_corner(json::Value const& v);
Result<Window> read_window(json::Value const& v);
// The kind of a lock key, named as a variant identifier.
Result<LockKind> read_lock_kind(json::Value const& v);
Result<Removal> read_removal(json::Value const& v);
Result<Stretch> read_stretch(json::Value const& v);
// An Away, or none for null.
Result<std::optional<Away>> read_away(json::Value const& v);

// Into an answer.
json::Value app_rule_to_value(AppRule const& rule);
json::Value prefs_to_value(Prefs const& prefs);
json::Value window_to_value(Window const& window);
json::Value removal_to_value(Removal const& removal);
json::Value stretch_to_value(Stretch const& stretch);
json::Value away_to_value(Away const& away);
// Each sets one fixed key of the answer object `object`: "list", "level", "prefs",
// "sealStyle", "timerCorner".
void put_list(json::Value& object, List list);
void put_level(json::Value& object, Level level);
void put_prefs(json::Value& object, Prefs const& prefs);
void put_seal_style(json::Value& object, SealStyle style);
void put_timer_corner(json::Value& object, TimerCorner corner);

// As text: a record's object, or a key and the array of records.
void write_app_rule(json::Writer& w, AppRule const& rule);
void write_prefs(json::Writer& w, Prefs const& prefs);
void write_away(json::Writer& w, Away const& away);
void write_app_rules(json::Writer& w, std::string_view key, std::vector<AppRule> const& rules);
void write_removals(json::Writer& w, std::string_view key, std::vector<Removal> const& removals);
void write_stretches(json::Writer& w, std::string_view key, std::vector<Stretch> const& stretches);
void write_windows(json::Writer& w, std::string_view key, std::vector<Window> const& windows);
void write_texts(json::Writer& w, std::string_view key, std::vector<std::string> const& texts);

}
