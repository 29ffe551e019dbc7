#pragma once

// The countdown window `timer` on the page timer.html: a small transparent pill, always on
// top, in a corner of the current monitor. The poller opens, moves and closes it once a
// second; the page draws itself from its own status requests.

#include "app/desktop/shell.h"

#include <string_view>

namespace dorv::app {

// show false closes the window if it is open. show true opens it in `corner` when there is
// none, without taking the focus, or moves the open one when `corner_changed`; otherwise the
// open window is left where it is (the user may have dragged it). Failures are swallowed.
// Any thread; the window work is carried out on the main thread.
void show_timer(AppHandle const& app, bool show, std::string_view corner, bool corner_changed);

// Moves the window to `corner` of its current monitor; without a monitor it stays put.
// Caller is on the main thread.
void place_timer(Shell& shell, std::string_view corner);

}
