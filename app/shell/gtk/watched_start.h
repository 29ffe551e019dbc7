#pragma once

// The app's side of its watcher (the program `dorv`, app/watcher): what the watcher handed this
// start of the app, and what the app tells it to carry to the next start should this one end
// by a fault. The app tells which seal it shows, so that the app started again shows it again
// (the guard's events that led to it are not told again), and how far it has followed the
// guard's events, so that the app started again goes on from there (the events that came while
// it started are shown then, the ones before are not).

#include "app/session/watch_channel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dorv::app {

// What the watcher handed this start of the app; none when the app runs unwatched (its
// program started by hand, or the watcher could make no process for it). Read once, by the
// first call, which takes the handed-over values out of the environment (the programs the app
// starts don't get them): call it first thing in `main`, before any thread. The channel is -1
// when the number handed over names no usable descriptor.
std::optional<WatchHandover> const& watched_start();

// When the app started, in ms on the clock since the system's start: the user's start of the
// watcher when there is one (the app's own process is made later, the later the busier the
// machine), else this process's own start.
std::uint64_t app_start_since_boot_ms();

// Tells the watcher the line that stands for the seal shown now ("" for none). Nothing when the
// app runs unwatched, or for a line that can't be carried (too long, or more than one line).
// Any thread.
void tell_watcher_seal(std::string const& line);

// Tells the watcher the line that stands for how far the app has followed the guard, as
// tell_watcher_seal does. Any thread.
void tell_watcher_place(std::string const& line);

}
