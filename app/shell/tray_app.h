#pragma once

// The tray app from start to end, the same on every system: the context built on a thread with
// a large stack, the backend with its event loop, the one-instance check with its handover, the
// main window, the set-up step (tray, main window shown, first-run start at login, poller) and
// the ways the app ends. Nothing here knows a toolkit: each system's entry
// (shell/<system>/run_tray_app.*) gives its context and its backend, and has its tray.

#include "app/desktop/app_context.h"
#include "app/desktop/shell.h"
#include "app/system/single_instance.h"
#include "core/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dorv::app {

inline constexpr std::size_t k_context_stack_bytes = 8 * 1024 * 1024;

// The body of the poller thread, started last by the set-up step with its own copy of the
// handle. It never returns.
using PollerBody = std::function<void(AppHandle)>;

// Ends the process now with `status`, after writing `message` (when there is one) and a line
// end on standard error. Threads that may simply vanish are all that can be running, so no
// destructor runs.
[[noreturn]] void stop_app(std::string const& message, int status);

// Start-up can't go on: "Dorv couldn't start: " and the error, status 101.
[[noreturn]] void fail_start(std::string const& error);

// What one system gives the shared run.
struct SystemShell {
    // The context, built on a thread with a large stack.
    std::function<AppContext()> build_context;
    // The backend around that context, its event loop ready to take posted work; an error stops
    // start-up.
    std::function<Result<std::unique_ptr<ShellBackend>>(AppContext const&)> make_backend;
    // Runs once the event loop has ended and the tray icons are down, before the process ends.
    std::function<void()> after_loop;
    // Runs on the main thread right before the set-up step, when there is one: what must be on
    // the screen at once goes up ahead of the tray.
    std::function<void(AppHandle const&)> before_setup;
    // What this start does when the app runs already in the session.
    WhenRunning when_running { WhenRunning::HandOver };
};

// Runs the app on `system`'s shell until Quit, then ends the process with status 0; a second
// start ends with status 0 at once, after the handover, and a failed start with status 101.
// `arguments` are the command-line arguments after the program name. Call it on the thread
// that is to be the main thread; it never returns.
[[noreturn]] void run_app(std::vector<std::string> const& arguments, PollerBody poller, SystemShell const& system);

// Runs `build` on a thread with an 8 MiB stack and hands its context back. Stops the process
// with status 101 when that thread can't be made or `build` fails.
AppContext build_context_on_large_stack(std::function<AppContext()> const& build);

// Makes the window shell around `context` on the backend that `make_backend` builds for it, with
// the commands the pages call, the main window's close rule and page recovery in place; no
// window exists yet. All of it lives until the process ends: the app leaves through _Exit, so
// nothing waits for an exchange still blocked on the guard. Start-up stops (101) when the
// backend can't be made.
Shell& make_app_shell(AppContext context,
    std::function<Result<std::unique_ptr<ShellBackend>>(AppContext const&)> const& make_backend);

// The working folder as this start sees it; empty when it can't be read.
std::string working_folder();

// Claims the app's one instance in this session. A later start hands over its arguments and
// working folder (and the right to take the foreground), or with WhenRunning::StandDown hands
// nothing over, and the process ends with status 0; a failure ends it with 101.
// `on_second_start` hears each later start, on the listener thread.
void claim_instance_or_hand_over(std::vector<std::string> const& arguments, SecondStartHandler on_second_start,
    WhenRunning when_running = WhenRunning::HandOver);

// The tray icon and menu, from each system's tray.
Status build_tray(AppHandle const& app);
// Restores, shows and focuses the window `main` (the tray's rule).
void show_main_window(AppHandle const& app);

// The set-up step, run once on the main thread when the event loop is ready and the window
// `main` exists (hidden). `arguments` are the command-line arguments after the program name.
Status setup_app(AppHandle const& app, std::vector<std::string> const& arguments, PollerBody const& poller);

// A second start of `dorv` in this session reached us: bring the main window up. Main thread.
void on_second_instance(AppHandle const& app, std::vector<std::string> const& arguments, std::string const& working_folder);

}
