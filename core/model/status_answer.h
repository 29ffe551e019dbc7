#pragma once

// The names of the status answer, for the guard that writes it (core/engine/status.cc) and the
// tray app's poller that reads it (app/guard_link/poller_logic.cc). Both spell every key from
// here, so a key renamed here is renamed on both sides, and a key spelled by hand on one side
// shows in the app's tests, which read the guard's own answer. The records inside the answer
// (the settings, the away period, the rules …) are named by their forms (record_forms.h).

#include "core/model/record_forms.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace dorv::status_answer {

// What an event says happened, in the order of its names below.
enum class EventType : std::uint8_t { Sealed, Warning, Ended, Unsealed };
inline constexpr std::array<std::string_view, 4> k_event_type_names { "sealed", "warning", "ended", "unsealed" };

inline constexpr std::string_view event_type_name(EventType type) { return k_event_type_names[static_cast<std::size_t>(type)]; }

// The answer's object.
inline constexpr std::string_view k_events = "events";
inline constexpr std::string_view k_extension_seen_at = "extensionSeenAt";
inline constexpr std::string_view k_seq = "seq";
inline constexpr std::string_view k_snapshot = "snapshot";
// Which run of the guard answers: when it started, in ms since the system did (another start,
// another value). The event numbers start again with each run, so the app tells by it whether
// the events it asks after are the ones it knows, and whether the run began after the app did:
// both read that clock alike, and nobody sets it, so a time sync between the two starts changes
// neither.
inline constexpr std::string_view k_started_after_boot_ms = "startedAfterBootMs";

// One of the events.
namespace event {
inline constexpr std::string_view k_app = "app";
inline constexpr std::string_view k_left_ms = "leftMs"; // warnings only
inline constexpr std::string_view k_type = "type";
}

// The snapshot's object, in the byte order its keys are written in.
namespace snapshot {
inline constexpr std::string_view k_away = "away";
inline constexpr std::string_view k_away_left_ms = "awayLeftMs";
inline constexpr std::string_view k_bank_ms = "bankMs";
inline constexpr std::string_view k_cap_ms = "capMs";
inline constexpr std::string_view k_earned_ms_today = "earnedMsToday";
inline constexpr std::string_view k_front = "front";
inline constexpr std::string_view k_level = "level";
inline constexpr std::string_view k_lock_kind = "lockKind";
inline constexpr std::string_view k_lock_text = "lockText";
inline constexpr std::string_view k_lock_until = "lockUntil";
inline constexpr std::string_view k_locked_now = "lockedNow";
inline constexpr std::string_view k_play_ms_today = "playMsToday";
inline constexpr std::string_view k_playing = "playing";
inline constexpr std::string_view k_pocket_left_ms = "pocketLeftMs";
inline constexpr std::string_view k_prefs = "prefs";
inline constexpr std::string_view k_removals = "removals";
inline constexpr std::string_view k_schedule = "schedule";
inline constexpr std::string_view k_scheduled_now = "scheduledNow";
inline constexpr std::string_view k_sealed = "sealed";
inline constexpr std::string_view k_sealed_sites = "sealedSites";
inline constexpr std::string_view k_setup_done = "setupDone";
inline constexpr std::string_view k_site_removals = "siteRemovals";
inline constexpr std::string_view k_today_log = "todayLog";
inline constexpr std::string_view k_visits = "visits";
inline constexpr std::string_view k_work = "work";
inline constexpr std::string_view k_work_app = "workApp";
inline constexpr std::string_view k_work_for_next_ms = "workForNextMs";
inline constexpr std::string_view k_work_min = "workMin";
inline constexpr std::string_view k_work_ms_today = "workMsToday";
inline constexpr std::string_view k_work_sites = "workSites";
}

// One open visit.
namespace visit {
inline constexpr std::string_view k_app = "app";
inline constexpr std::string_view k_left_ms = "leftMs";
inline constexpr std::string_view k_limited = "limited";
inline constexpr std::string_view k_pocket = "pocket";
}

// The program in front.
namespace front {
inline constexpr std::string_view k_app = "app";
inline constexpr std::string_view k_list = "list";
}

// The settings and the away period are records; these are their forms' keys.
namespace prefs {
inline constexpr std::string_view k_seal_style = form::key_of(form::k_prefs, form::member<&Prefs::seal_style, form::SealStyleName>);
inline constexpr std::string_view k_notify = form::key_of(form::k_prefs, form::member<&Prefs::notify, form::Bool>);
inline constexpr std::string_view k_timer = form::key_of(form::k_prefs, form::member<&Prefs::timer, form::Bool>);
inline constexpr std::string_view k_timer_corner = form::key_of(form::k_prefs, form::member<&Prefs::timer_corner, form::TimerCornerName>);
}

namespace away {
inline constexpr std::string_view k_from = form::key_of(form::k_away, form::member<&Away::from, form::U64>);
inline constexpr std::string_view k_minutes = form::key_of(form::k_away, form::member<&Away::minutes, form::U64>);
inline constexpr std::string_view k_counted_ms = form::key_of(form::k_away, form::member<&Away::counted_ms, form::U64>);
}

}
