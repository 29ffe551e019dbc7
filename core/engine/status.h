#pragma once

// The status answer: a flat view of the engine with the values the pages show already worked
// out, plus the events a client has not seen yet. Reads only; caller holds the state lock.

#include "core/engine/engine.h"
#include "core/json/json.h"

#include <optional>
#include <string>
#include <vector>

namespace dorv {

// One open visit as the pages show it.
struct VisitStatus {
    std::string app;
    bool pocket { false };
    u64 left_ms { 0 };   // how long the visit may still run
    bool limited { false }; // the visit has a length of its own
    bool operator==(VisitStatus const&) const = default;
};

// The program in front and the list its rule is on.
struct FrontApp {
    std::string app; // the rule's name, not the exe name
    List list { List::Sealed };
    bool operator==(FrontApp const&) const = default;
};

struct Snapshot {
    u64 bank_ms { 0 };
    u64 pocket_left_ms { 0 };
    u64 work_ms_today { 0 };
    u64 play_ms_today { 0 };
    u64 earned_ms_today { 0 };
    u64 work_for_next_ms { 0 };
    std::vector<AppRule> sealed;
    std::vector<AppRule> work;
    std::vector<VisitStatus> visits;
    std::vector<Removal> removals;
    std::vector<std::string> sealed_sites;
    std::vector<std::string> work_sites;
    std::vector<Removal> site_removals;
    std::optional<FrontApp> front;
    std::vector<std::string> playing;
    std::optional<Away> away;
    u64 away_left_ms { 0 };
    std::optional<AppRule> work_app;
    Level level { Level::Firm };
    std::optional<u64> lock_until;  // only while a lock is on
    u64 work_min { 0 };
    u64 cap_ms { 0 };
    Prefs prefs;
    bool setup_done { false };
    std::vector<Stretch> today_log;
    std::optional<LockKind> lock_kind;   // only while a lock is on
    std::optional<std::string> lock_text; // only while a text lock is on
    std::vector<Window> schedule;
    bool scheduled_now { false };
    bool locked_now { false };
    bool operator==(Snapshot const&) const = default;
};

// The snapshot at time `t`. Uses the minute of the week that set_clock stored last.
Snapshot build_snapshot(Engine const& engine, u64 t);

// Work still needed to earn the next 10 minutes of play (less when the cap is nearer).
u64 work_for_next_ms(u64 bank_ms, Prefs const& prefs);

// The `data` of the answer to `status`, written compactly with every object's keys in byte
// order: the kept events numbered after `since` (oldest first), the newest event's number as
// `seq`, the snapshot at `t`, when the browser extension last synced, and which run of the
// guard answers (when it started, on the clock since boot; the same bytes all through a run
// for the same state). Written straight from
// the state: with full lists and long names it runs to megabytes, which a value built first
// would copy and take apart again on every poll. Written on after what `buffer` holds, into its
// memory (see json::write_text).
std::string status_reply_text(Engine const& engine, u64 since, u64 t, u64 extension_seen_at, std::string buffer = {});

// The same answers read back as values, for a caller that looks inside them.
json::Value status_reply(Engine const& engine, u64 since, u64 t, u64 extension_seen_at);
json::Value snapshot_to_value(Snapshot const& snapshot);

}
