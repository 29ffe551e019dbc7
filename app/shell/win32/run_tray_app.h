#pragma once

// The tray app's entry on Windows: the shared run (tray_app.h) on the Windows backend, with the
// web view that the caller makes. No program of the app is built here (the system's web view
// can't be had): the end-to-end tests run this entry with a recording web view.

#include "app/shell/tray_app.h"
#include "app/shell/win32/web_view.h"

namespace dorv::app {

// The process entry: runs the app until Quit and then ends the process with status 0; ends it
// with 0 at once when another instance runs (after handing it this start's arguments and
// working folder, and the right to take the foreground), and with 101 and "Dorv couldn't
// start: …" on standard error when start-up fails. Never returns. Call it on the thread that
// is to be the main thread.
[[noreturn]] void run_tray_app(int argc, char** argv, PollerBody poller, win32::WebViewMaker make_web_view);

}
