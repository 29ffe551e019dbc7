#pragma once

// The poller: the tray app's one background thread. Once a second it tells the guard what the
// user is doing, asks for the guard's state and new events, and turns them into the seal
// window, notifications, the tray icon's tooltip and picture, the away question and the
// countdown window.
//
// The set-up step of start-up runs it on a thread of its own with the platform's worker stack,
// after the tray icon "dorv" has been handed to the shell (Shell::add_tray_icon); nothing waits
// for it, and it ends with the process.

#include "app/pages/commands.h"
#include "app/guard_link/poller_logic.h"
#include "app/desktop/shell.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace dorv::app {

class ActivityProbe;

// What a pass reads of the user's desktop: the process in front, the ones that can be seen, and
// the milliseconds since the last input. The app reads them through `ActivityProbe`.
struct DesktopReadings {
    std::function<std::optional<std::uint32_t>()> foreground_pid;
    std::function<std::vector<std::uint32_t>()> visible_pids;
    std::function<std::uint32_t()> idle_ms;
};

// The readings of `probe`, which must outlive them.
DesktopReadings readings_of(ActivityProbe& probe);

// What a start of the app made again after a fault carries on from the one before: the place
// that one's poller had reached, and where each new place is told (off the main thread, only
// when it moved), so that a start after this one carries on from there in turn.
struct PollerCarry {
    std::optional<PollerPlace> from;
    std::function<void(PollerPlace const&)> moved;
};

// The thread body; never returns. The tray icon is looked up by its id on every use.
// `app_started` is when the app started, in ms since the system did
// (platform::process_start_since_boot_ms): a guard whose run began later has every event shown,
// one that ran before it keeps what it recorded until then to itself. The forms without it take
// this process's start. With a place carried over, the events the guard recorded after it are
// shown (PollerState, carry_on_from).
[[noreturn]] void poll_guard(AppHandle app, std::uint64_t app_started, PollerCarry const& carry = {});
[[noreturn]] void poll_guard(AppHandle app, PollerCarry const& carry = {});

// Hands the place the passes have reached to `carry.moved` when it differs from `told`, the
// one handed last (or carried over), and keeps it there; at rest nothing is handed. Called
// after each pass, once its events were carried out: a fault in the middle of a pass has its
// events shown again by the app's next start rather than lost.
void tell_place_moved(PollerState const& state, PollerCarry const& carry, std::optional<PollerPlace>& told);

// Sends the report, whose answer a pass never reads, together with the pass's next exchange
// (`GuardConnection::send_with_next`), so that the two wait for the guard once.
using GuardSendAhead = std::function<void(json::Value const&)>;

// One pass without the sleep. The app makes it on the poller thread, as `exchange` may block
// (`guard_exchange` in the app); the window and tray work is carried to the main thread, and
// runs at once when the caller is on it. `now` is on the clock `state.started` was taken on.
// Without `send_ahead` the report is an exchange of its own.
void poll_once(AppHandle const& app, PollerState& state, DesktopReadings const& desktop, GuardExchange const& exchange,
    std::chrono::steady_clock::time_point now, GuardSendAhead const& send_ahead = {});

}
