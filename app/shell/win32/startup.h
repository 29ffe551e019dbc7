#pragma once

// Start-up of the tray app on Windows: the window shell on the Windows backend with the web
// view that the caller makes, the one-instance check, the set-up step and the message loop on
// the main thread. No program of the app is built here (the system's web view can't be had):
// the end-to-end tests link this entry with the recording web view.

#include "app/shell/startup_steps.h"
#include "app/shell/win32/web_view.h"

namespace dorv::app {

// The process entry: runs the app until Quit and then ends the process with status 0; ends it
// with 0 at once when another instance runs (after handing it this start's arguments and
// working folder, and the right to take the foreground), and with 101 and "Dorv couldn't
// start: …" on standard error when start-up fails. Never returns. Call it on the thread that
// is to be the main thread.
[[noreturn]] void run_tray_app(int argc, char** argv, PollerBody poller, win32::WebViewMaker make_web_view);

// Ends the event loop; the process then exits with `status` (0 after Quit). Main thread.
void end_app(int status);

}
