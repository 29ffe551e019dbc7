#pragma once

// Threads whose stack size the caller chooses, the same on every system: a thread that
// builds deep structures asks for a large stack, one that only waits asks for a small one,
// whatever the system's default is.

#include "core/result.h"

#include <cstddef>
#include <functional>

namespace dorv::platform {

// The stack of a thread that does the programs' own work (the watch loop, a connection, the
// poller): the same on every system, where the defaults run from 1 to 8 MiB.
inline constexpr std::size_t k_worker_stack_bytes = 2 * 1024 * 1024;

// Starts `work` on a new thread whose stack holds at least `stack_bytes`. Nobody waits for the
// thread: it ends when `work` returns, and whatever `work` uses must outlive it. (On Windows,
// where making a thread is slow, a thread whose work has returned may wait a few seconds and
// run the next such work instead of a new thread.) An exception
// that leaves `work` ends the process, as it would on any thread. Fails with the system's
// text, `work` not run, when no such thread can be made.
Status start_detached_thread(std::size_t stack_bytes, std::function<void()> work);

// Runs `work` on a new thread whose stack holds at least `stack_bytes` and returns once it has
// ended. Fails with the system's text, `work` not run, when no such thread can be made.
Status run_on_new_thread(std::size_t stack_bytes, std::function<void()> const& work);

}
