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

namespace dorv::app {

class ActivityProbe;

// The thread body; never returns. The tray icon is looked up by its id on every use.
[[noreturn]] void poll_guard(AppHandle app);

// One pass without the sleep, on the calling thread (not the main thread: window and tray
// work waits for the main thread). `exchange` talks to the guard (`guard_exchange` in the app).
void poll_once(AppHandle const& app, PollerState& state, ActivityProbe& probe, GuardExchange const& exchange);

}
