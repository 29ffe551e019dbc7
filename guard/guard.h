#pragma once

#include "core/engine/engine.h"
#include "platform/clock.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

namespace dorv {

// The one object every thread of the guard shares (through std::shared_ptr<Guard>).
// Two locks, never held together: `process_lock` around `processes`, `state_lock` around
// `engine`. The atomics are used without a lock.
struct Guard {
    std::mutex process_lock;
    std::unique_ptr<platform::ProcessTable> processes;

    std::mutex state_lock;
    Engine engine;

    // Set once at start-up, read-only afterwards.
    platform::Clock* clock { nullptr };      // the system clock, or a fake in tests
    platform::ProcessCloser* closer { nullptr }; // the system's closer, or a fake in tests
    std::filesystem::path data_dir;          // where guard.json lives

    std::atomic<u64> extension_seen_at { 0 };
    std::atomic<bool> stopping { false };
};

}
