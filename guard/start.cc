#include "guard/start.h"

#include "guard/store.h"
#include "guard/watch_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace dorv {

namespace {

constexpr std::size_t k_thread_stack = 2 * 1024 * 1024;

void* watch_thread_main(void* arg)
{
    // Take over the reference the starter handed us.
    auto* held = static_cast<std::shared_ptr<Guard>*>(arg);
    std::shared_ptr<Guard> guard = std::move(*held);
    delete held;
    engine_thread(std::move(guard));
    return nullptr;
}

// The watch loop runs on a detached thread with a fixed 2 MiB stack; nobody waits for it.
void start_watch_thread(std::shared_ptr<Guard> guard)
{
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0)
        rc = pthread_attr_setstacksize(&attr, k_thread_stack);
    if (rc == 0)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* held = new std::shared_ptr<Guard>(std::move(guard));
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(&thread, &attr, watch_thread_main, held);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete held;
        // Nothing has been written yet; the guard cannot work without its loop.
        std::fprintf(stderr, "dorv-guard: cannot start the watch loop: %s (os error %d)\n", std::strerror(rc), rc);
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
