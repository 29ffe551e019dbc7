#pragma once

// The tray app's entry on GTK: the shared run (tray_app.h) on the GTK window shell, with the
// context around the embedded pages.

#include "app/desktop/poller.h"
#include "app/shell/tray_app.h"

namespace dorv::app {

// The process entry: runs the app until Quit (Shell::quit) and then ends the process with
// status 0; ends it with 0 at once when another instance runs (after handing it this start's
// arguments and working folder; a start the watcher made after a fault hands nothing over), and
// with 101 when start-up fails (the display can't be opened, say). Never returns.
[[noreturn]] void run_tray_app(int argc, char** argv, PollerBody poller);

// For the poller of an app under watch: where the app's start before this one (ended by a
// fault) had followed the guard to, and the watcher told of each new place. Nothing of either
// when the app runs unwatched. Call after run_tray_app has begun (on the poller's thread).
PollerCarry poller_carry();

}
