/*
 * Starts a guard on a data folder: it locks the folder first, loads the saved state, builds the
 * shared Guard around the engine and the given clock, process table, closer and reader, then
 * starts the detached watch-loop thread on it. The no-argument form passes the system's own. A
 * lock that cannot be taken returns a failure; a thread that cannot start ends the process.
 */
#include "guard/start.h"

#include "guard/store.h"
#include "guard/watch_loop.h"
#include "platform/environment.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstdlib>

namespace dorv {

namespace {

// The watch loop runs on a detached thread; nobody waits for it.
void start_watch_thread(std::shared_ptr<Guard> guard)
{
    // The lambda holds its own shared_ptr, so the Guard stays alive for as long as the loop runs.
    Status const started = platform::start_detached_thread(platform::k_worker_stack_bytes, [guard = std::move(guard)]() mutable {
        engine_thread(std::move(guard));
    });
    if (!started) {
        // Nothing has been written yet; the guard cannot work without its loop.
        std::fprintf(stderr, "dorv-guard: cannot start the watch loop: %s\n", started.error().c_str());
        std::fflush(stderr);
        // _Exit skips atexit handlers and stream flushing, hence the explicit flush above.
        std::_Exit(1);
    }
}

}

std::string folder_lock_failure_message(std::filesystem::path const& data_dir, std::string_view system_error)
{
    return "dorv-guard: can't lock the data folder " + platform::path_to_utf8(data_dir) + " (" + std::string(system_error)
        + "). Is another Dorv Guard using it?";
}

Result<std::shared_ptr<Guard>> start_guard(std::filesystem::path data_dir, platform::Clock& clock,
    std::unique_ptr<platform::ProcessTable> processes, platform::ProcessCloser& closer, StateReader const& reader)
{
    // Before anything is read or moved: two guards on one folder would save over each other.
    auto locked = platform::lock_folder(data_dir, k_lock_file);
    if (!locked)
        return Result<std::shared_ptr<Guard>>::failure(folder_lock_failure_message(data_dir, locked.error()));
    LoadedState loaded = load_state(data_dir, clock, reader);
    auto guard = std::make_shared<Guard>();
    guard->engine = new_engine(std::move(loaded.saved));
    guard->engine.started_after_boot_ms = clock.since_boot_ms();
    guard->state_file_unread = std::move(loaded.unread);
    // Only addresses are kept here and below, so the referenced reader, clock and closer must
    // outlive the Guard.
    guard->state_reader = &reader;
    guard->processes = std::move(processes);
    guard->clock = &clock;
    guard->closer = &closer;
    guard->data_dir = std::move(data_dir);
    guard->data_lock = std::move(*locked);
    start_watch_thread(guard);
    return guard;
}

Result<std::shared_ptr<Guard>> start_guard()
{
    return start_guard(data_dir(), platform::system_clock(), platform::make_process_table(),
        platform::system_process_closer());
}

}
