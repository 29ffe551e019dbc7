#include "guard/start.h"

#include "guard/store.h"
#include "guard/watch_loop.h"

#include "platform/thread.h"

#include <cstdio>
#include <cstdlib>

namespace dorv {

namespace {

constexpr std::size_t k_thread_stack = 2 * 1024 * 1024;

// The watch loop runs on a detached thread with a fixed 2 MiB stack; nobody waits for it.
void start_watch_thread(std::shared_ptr<Guard> guard)
{
    Status const started = platform::start_detached_thread(k_thread_stack, [guard = std::move(guard)]() mutable {
        engine_thread(std::move(guard));
    });
    if (!started) {
        // Nothing has been written yet; the guard cannot work without its loop.
        std::fprintf(stderr, "dorv-guard: cannot start the watch loop: %s\n", started.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}

std::shared_ptr<Guard> start_guard(std::filesystem::path data_dir, platform::Clock& clock,
    std::unique_ptr<platform::ProcessTable> processes, platform::ProcessCloser& closer)
{
    Saved saved = load_store(data_dir, clock);
    auto guard = std::make_shared<Guard>();
    guard->engine = new_engine(std::move(saved));
    guard->processes = std::move(processes);
    guard->clock = &clock;
    guard->closer = &closer;
    guard->data_dir = std::move(data_dir);
    start_watch_thread(guard);
    return guard;
}

std::shared_ptr<Guard> start_guard()
{
    return start_guard(data_dir(), platform::system_clock(), platform::make_process_table(),
        platform::system_process_closer());
}

}
