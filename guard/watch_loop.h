#pragma once

// The guard's once-a-second loop: refresh the process table, run the engine's pass, close what
// the pass names, save now and then. The state lock and the process-list lock are never held
// together.

#include "guard/guard.h"

#include <memory>
#include <optional>
#include <string>

namespace dorv {

// Body of the watch-loop thread: runs watch_loop until the guard is stopping.
void engine_thread(std::shared_ptr<Guard> guard);

// Runs one pass a second until `stopping` is set.
void watch_loop(std::shared_ptr<Guard> guard);

// One pass without the sleep. `pass_counter` counts passes since the loop started and decides
// the periodic save. Returns the number of processes the pass asked to close.
std::size_t watch_pass(Guard& guard, u32& pass_counter);

// The exe name of one process, refreshing that process when the table does not hold it yet.
// Caller holds the process-list lock.
std::optional<std::string> process_name(platform::ProcessTable& processes, u32 pid);

}
