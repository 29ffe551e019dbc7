#pragma once

// The guard's once-a-second loop: refresh the process table, run the engine's pass, close what
// the pass names, save now and then. The state lock and the process-list lock are never held
// together.

#include "guard/guard.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace dorv {

// What a pass closes beyond the processes it saw: the successors they start meanwhile (see
// SuccessorSearch). A chain is followed link by link and usually ends within milliseconds;
// these bounds stop a program that starts processes faster than they can be closed (a fork
// loop) from holding the pass, and the process-list lock with it: the deadline is set when the
// closing starts and every wait ends at it, and the count caps the work, however fast the loop
// forks. What is left runs into the next pass, which closes it by its rule and follows on.
inline constexpr std::chrono::milliseconds k_successor_time { 250 };
inline constexpr std::size_t k_successor_closes = 2048;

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
