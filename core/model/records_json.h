#pragma once

// The shared records as the guard's answers and the state file show them, for the writers
// outside core/model that put them into text (the status answer, the dispatcher's answers).
// Each record's fields are described once, in record_forms.h; these walk that.
// - *_name: the JSON names of the enumerations.
// - *_to_value: into an answer object; answers are written with sorted keys.
// - write_*: as text: into the state file, keys in declared order, or into an answer written
//   straight from the state, keys in byte order (as the writer's key order says).

#include "core/json/json.h"
#include "core/model/records.h"
#include "core/result.h"

#include <string_view>
#include <vector>

namespace dorv {

std::string_view list_name(List list);
std::string_view level_name(Level level);
std::string_view lock_kind_name(LockKind kind);

// The kind of a lock key from the state file, named as a variant identifier.
Result<LockKind> read_lock_kind(json::Value const& v);

json::Value app_rule_to_value(AppRule const& rule);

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
