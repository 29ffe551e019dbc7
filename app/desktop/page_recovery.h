#pragma once

// When the web process behind the app's pages ends (it crashed, ran out of memory or was
// killed), every window that showed one of them shows nothing any more and its buttons do
// nothing. The app brings them back: the main window and the countdown load their pages again
// in place, as after a fresh start; a seal window is made again with the content it showed and
// shown once that is drawn, so a full-screen seal without a page never stays in front of the
// user; the seal window kept ready is made ready again. A page that dies again before it has
// loaded is not tried once more: its window is left to its next use (a seal window is closed).

#include "app/desktop/shell.h"

#include <string>

namespace dorv::app {

// The app's answer to one window's lost page. Main thread.
void recover_lost_page(Shell& shell, std::string const& label, bool was_ready);

// Makes `recover_lost_page` the shell's answer to every lost page. Main thread.
void install_page_recovery(Shell& shell);

}
