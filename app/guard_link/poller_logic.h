#pragma once

// The poller's decisions, free of the desktop: which requests a pass sends, and what a status
// answer (or its failure) makes of the seal window, notifications, the tray tooltip, the away
// question, the countdown window and the tray picture. The desktop side (app/desktop/poller)
// carries the decisions out in the order they are given. The requests are written by the
// guard's own request forms and the answer is read by the names the guard writes it with
// (core/model), each field tested for its type on the spot.

#include "core/json/json.h"
#include "core/model/status_answer.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorv::app {

// Which picture the tray icon shows.
enum class TrayState { Normal, WorkInFront, SealedInFront, BankLow, Idle, GuardDown };

// Carried by the poller thread from pass to pass.
struct PollerState {
    // When the app started, in ms since the system did (platform::process_start_since_boot_ms,
    // the clock the guard names its run by), set by whoever makes the poller. Unknown, no run
    // of the guard counts as younger than the app.
    std::optional<std::uint64_t> app_started;
    std::optional<std::uint64_t> last_seq;
    // The run of the guard the last answer came from (when it started, since boot), if it said.
    std::optional<std::uint64_t> guard_run;
    // last_seq and guard_run are the place an earlier start of the app left (carry_on_from), and
    // no answer has come since: the first one shows whether they still hold.
    bool place_carried { false };
    // A pass failed to reach the guard since its last answer (or since the start).
    bool unanswered { false };
    std::optional<std::uint64_t> asked_away_from;
    std::string last_corner;
    TrayState tray_state { TrayState::Normal };
    // The latest pass's answer was too large to read (said once in the log, not every second).
    bool answer_too_large { false };
    // When the poller started, and whether it last asked for a seal window kept ready.
    std::chrono::steady_clock::time_point started { std::chrono::steady_clock::now() };
    std::optional<bool> seal_ready_asked;
    // What the tray icon was last given as its tooltip, and whether the countdown was last
    // closed: at rest nothing changes, and the main thread is not woken to set it again.
    std::optional<std::string> tooltip_given;
    int passes_since_tooltip { 0 };
    bool timer_closed { false };
};

// The tooltip, unchanged, is handed to the tray icon again after this many passes all the
// same: a tray that could not show the icon (no notification area yet) puts it in again then.
// At rest it is all the passes ask of the main thread, and each hand-over wakes it and has the
// poller wait for it: once a minute, not every few seconds.
inline constexpr int k_tooltip_again_after_passes = 60;

inline constexpr std::uint64_t k_since_nothing_seen = 18446744073709551615ull;

inline constexpr std::string_view k_tooltip_guard_down = "Dorv: Dorv Guard isn't running";
inline constexpr std::string_view k_tooltip_answer_too_large = "Dorv: Dorv Guard's answer was too large to read";

// {"frontPid":…|null,"idleMs":…,"type":"report","visiblePids":[…]}
json::Value report_request(std::optional<std::uint32_t> front_pid, std::vector<std::uint32_t> const& visible_pids,
    std::uint64_t idle_ms);

// Where the poller is in the guard's events: the run it last heard and the last event it saw.
struct PollerPlace {
    std::uint64_t guard_run { 0 };
    std::uint64_t last_seq { 0 };
    friend bool operator==(PollerPlace const&, PollerPlace const&) = default;
};

// The place, once an answer named both; none before.
std::optional<PollerPlace> place_of(PollerState const& state);

// Starts a poller that has had no answer yet from `place`, where the app's start before this one
// (ended by a fault) left off: an answer from the same run of the guard acts on the events
// after the place's, none of the earlier ones again; an answer from another run is judged as a
// first answer is, by this start of the app.
void carry_on_from(PollerState& state, PollerPlace place);

// {"since":…,"type":"status"}, since = the last seq seen, or 2^64 − 1 before the first answer.
json::Value status_request(PollerState const& state);

// A guard that began answering only after the app's first passes failed, and that started at
// most this long before the app, counts as started with the app: what it recorded is from the
// app's own session (the programs that start with it), closed while it got ready to answer.
inline constexpr std::chrono::seconds k_started_with_app { 10 };

// Whether every event that the answering run of the guard recorded is new to the app, so none
// may be dropped: the guard started again since the last answer (another run, or numbers
// below the last one seen), or, at the first answer, it started after the app did (or began
// answering after it, see k_started_with_app). Otherwise the first answer's events are from
// before the app could have seen them, and later answers hold what came after the last event
// seen. The two starts are told apart on the clock since the system's start, which a time sync
// or the user setting the clock never steps.
bool whole_run_is_new(PollerState const& state, json::Value const& answer);

// Whether `status`, asked for with `status_request(state)`, must be asked for again from the
// run's first event: the run is new, and its events were asked after a later number.
bool ask_for_whole_run(PollerState const& state, Result<json::Value> const& status);

// {"since":0,"type":"status"}: every event the guard keeps.
json::Value whole_run_request();

// One event of the guard as the poller reads it.
struct GuardEvent {
    using Type = status_answer::EventType;
    Type type { Type::Sealed };
    std::string app;
    std::uint64_t left_ms { 0 }; // warnings only
};

// Reads the list all or nothing: a missing or non-array member, or one unreadable element,
// gives an empty list.
std::vector<GuardEvent> read_events(json::Value const* events);

// "{app} closes in {n} minute{s}." with n = ⌈leftMs / 60000⌉.
std::string warning_text(std::string_view app, std::uint64_t left_ms);
// "{app} is unsealed."
std::string unsealed_text(std::string_view app);
// "Dorv: {n} min in the bank" with n = ⌊bankMs / 60000⌋, 0 when bankMs is no unsigned integer.
std::string bank_tooltip(json::Value const* bank_ms);

// What the desktop does for one pass, in order.
struct OpenSeal {
    std::string app;
    bool ended { false };
    bool card { false };
    friend bool operator==(OpenSeal const&, OpenSeal const&) = default;
};
struct Notify {
    std::string text;
    friend bool operator==(Notify const&, Notify const&) = default;
};
using EventAction = std::variant<OpenSeal, Notify>;

struct TimerCall {
    bool show { false };
    std::string corner;
    bool corner_changed { false };
    friend bool operator==(TimerCall const&, TimerCall const&) = default;
};

struct PassPlan {
    bool guard_down { false };
    // The guard answered, but too much to read: the tooltip says so, and the countdown, the
    // tray picture and everything else the answer would decide stay as they are.
    bool answer_unread { false };
    // A line for the log (standard error), or empty.
    std::string log_line;
    std::vector<EventAction> events; // seal windows and notifications, in the events' order
    std::string tooltip;             // set in every pass (when the tray icon is there)
    bool ask_away { false };         // the away question, after the tooltip
    TimerCall timer;                 // then the countdown window
    json::Value snapshot;            // the answer's snapshot (null when none), for the tray state
};

// Turns this pass's status outcome into the plan and moves the state on (last_seq, the
// guard's run, asked_away_from, last_corner, answer_too_large). The tray state is chosen
// afterwards with `choose_tray_state`, unless the answer was unread.
PassPlan plan_pass(PollerState& state, Result<json::Value> const& status);

// The first minutes after start-up: the programs that start with the user's session start then
// too, and a sealed one among them is closed at once.
inline constexpr std::chrono::minutes k_start_up_watch { 3 };

// Whether the full-screen seal window is likely to be asked for soon, so that one is kept ready
// for it. A program's seal shows in the user's look: full screen (unless the seal style is
// "card", whose small window is never kept ready) in the first minutes after start-up; while a visit whose time runs (its program in front or in
// sight) is in its last minute and a half (its end closes the program), or spends the bank's
// last minutes (a visit on emergency minutes spends none of it). The away question is full
// screen in every look: while an away period is in its last minute and a half (its end asks
// it). `snapshot` is null when there is none.
bool seal_likely(std::chrono::steady_clock::duration since_start, json::Value const& snapshot);

// The tray state for the pass: guard down, then idle (more than 60000 ms), then the program in
// front on the work or sealed list, then a bank below 5 minutes (or no bank), else normal.
TrayState choose_tray_state(bool guard_down, std::uint64_t idle_ms, json::Value const& snapshot);

// Whether an idle time read `since` ago may have passed the mark of the idle state by now. Idle
// time grows no faster than the clock, so one that may not need no second reading: it is
// below the mark still, or the user came back, and either way the state is not idle.
bool may_be_idle_by_now(std::uint64_t idle_ms, std::chrono::steady_clock::duration since);

// The state to draw when it differs from the one drawn last, and none otherwise. The state is
// stored either way, so a picture that could not be set is not tried again until it changes.
std::optional<TrayState> tray_change(PollerState& state, TrayState now);

}
