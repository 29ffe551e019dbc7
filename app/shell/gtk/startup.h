#pragma once

// Start-up of the tray app on GTK: the one-instance check, the window shell with its main
// window, the set-up step (tray, main window, first-run start at login, poller), and the event
// loop on the main thread.

#include "app/desktop/shell.h"
#include "core/result.h"

#include <functional>
#include <string>
#include <vector>

namespace dorv::app {

// The body of the poller thread, started last by the set-up step with its own copy of the
// handle. It never returns.
using PollerBody = std::function<void(AppHandle)>;

// The process entry: runs the app until Quit (Shell::quit) and then ends the process with
// status 0; ends it with 0 at once when another instance runs (after handing it this start's
// arguments and working folder), and with 101 when start-up fails. Never returns.
[[noreturn]] void run_tray_app(int argc, char** argv, PollerBody poller);

// The set-up step, run once on the main thread when the event loop is ready and the window
// `main` exists (hidden). `arguments` are the command-line arguments after the program name.
Status setup_app(AppHandle const& app, std::vector<std::string> const& arguments, PollerBody const& poller);

// A second start of `dorv` in this session reached us: bring the main window up. Main thread.
void on_second_instance(AppHandle const& app, std::vector<std::string> const& arguments, std::string const& working_folder);

}
