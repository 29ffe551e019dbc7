#pragma once

// The notices the tray app shows (a program sealed, a warning, a session ended, an unseal
// done), numbered so the app can ask for those after the last one it saw. Caller holds the
// state lock; nothing here saves.

#include "core/engine/engine.h"

namespace dorv {

inline constexpr std::size_t k_event_log_max = 50;

// Appends the event under the next sequence number, keeping the last 50.
void push_event(Engine& engine, Event event);

}
