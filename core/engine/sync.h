#pragma once

// The browser extension's sync: its bank and emergency-minute deltas, its day and its site
// lists merged into the engine under the lock rules. Never refuses. Caller holds the state
// lock, saves afterwards whatever changed, and has swapped the extension's last-seen time
// before taking the lock.

#include "core/engine/engine.h"
#include "core/json/json.h"
#include "core/model/request.h"

#include <string>
#include <string_view>
#include <vector>

namespace dorv {

// The answer to a sync: the guard's bank, counters and site lists after the sync.
struct SyncReply {
    u64 bank_ms { 0 };
    u64 pocket_used_ms { 0 };
    std::string day;
    std::vector<std::string> sealed_sites;
    std::vector<std::string> work_sites;
    u64 sites_at { 0 };
    bool locked { false }; // locked now at the sync's time; the level does not count
    bool operator==(SyncReply const&) const = default;
};

// The JSON value of the answer's `data` (keys sorted when written compactly).
json::Value to_value(SyncReply const& reply);

// Whether `day` is a real calendar date written "%Y-%m-%d" that is not later than the day
// after `local_today` (the PC's local date, also "%Y-%m-%d"). A day that fails this would
// roll the guard's day to a date that never comes, so the sync ignores it.
bool sync_day_acceptable(std::string_view day, std::string_view local_today);

// Applies one sync at `now`: rolls the day to the extension's day, moves the bank (within 0
// and the cap) and, on the same day only, the emergency minutes used (within 0 and the day's
// emergency minutes), then merges the site lists when they are given. A day that
// sync_day_acceptable refuses neither rolls the day nor moves the emergency minutes; the
// bank and the sites still apply. `local_today` is the PC's local date at `now`.
void apply_sync(Engine& engine, request::Sync const& req, u64 now, std::string_view local_today);

// The site part of the sync. A first sync adds the extension's sites through add_site; later
// ones take the extension's lists over when they are newer than the guard's, keeping the
// guard's sealed sites while locked and its queued unseals otherwise.
void merge_site_sync(Engine& engine, SiteSync const& sites, u64 now);

// The answer built from the engine after apply_sync.
SyncReply sync_reply(Engine const& engine, u64 now);

}
