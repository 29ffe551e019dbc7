#pragma once

// The rule handlers that change the user's rules: programs on the lists, the level, the
// settings, the first-run setup and the weekly locked time ranges. A stricter change takes
// effect at once; an easier one is refused while locked, needs the sentence on firm and
// locked, and an unseal is queued. Caller holds the state lock; nothing here saves.

#include "core/engine/engine.h"
#include "core/model/request.h"
#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dorv {

inline constexpr std::size_t k_max_windows = 20;

// Whether the settings lie within their limits; the refusal names the first that does not.
Status validate_prefs(Prefs const& prefs);

// Queues the unseal of `name`, which the caller found sealed, on `removals` (programs' or
// sites'): refused while locked, needs the sentence on firm and locked, due after
// unsealWaitMin there and at once on gentle. A name already queued keeps its time.
Status queue_unseal(Engine const& engine, std::vector<Removal>& removals, std::string const& name,
    std::optional<std::string> const& sentence, u64 now);

Status add_rule(Engine& engine, request::Add const& req, u64 now);
Status remove_rule(Engine& engine, request::Remove const& req, u64 now);
Status cancel_remove_rule(Engine& engine, request::CancelRemove const& req, u64 now);
Status set_level_rule(Engine& engine, request::SetLevel const& req, u64 now);
Status set_prefs_rule(Engine& engine, request::SetPrefs const& req, u64 now);
Status setup_rule(Engine& engine, request::Setup const& req, u64 now);
Status add_window_rule(Engine& engine, request::AddWindow const& req, u64 now);
Status remove_window_rule(Engine& engine, request::RemoveWindow const& req, u64 now);

}
