#pragma once

// Start-up of the tray app on GTK: the shared steps (startup_steps.h) around the GTK window
// shell, with the event loop on the main thread.

#include "app/shell/startup_steps.h"

namespace dorv::app {

// The process entry: runs the app until Quit (Shell::quit) and then ends the process with
// status 0; ends it with 0 at once when another instance runs (after handing it this start's
// arguments and working folder), and with 101 when start-up fails. Never returns.
[[noreturn]] void run_tray_app(int argc, char** argv, PollerBody poller);

}
