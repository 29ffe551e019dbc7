#pragma once

#include "core/engine/engine.h"
#include "core/result.h"
#include "platform/clock.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace dorv {

// The one object every thread of the guard shares (through std::shared_ptr<Guard>).
// Two locks, never held together: `process_lock` around `processes`, `state_lock` around
// `engine`. The atomics are used without a lock.
//
// `save_lock` orders the changes of the persisted record `engine.saved` with their saves. It
// is taken before `state_lock`, never while holding it or `process_lock`. Whoever changes
// `engine.saved` holds it (and `state_lock` for the change itself), so its holder may read
// `engine.saved` without `state_lock`: the disk work of a save never blocks readers.
struct Guard {
    std::mutex process_lock;
    std::unique_ptr<platform::ProcessTable> processes;

    std::mutex save_lock;
    std::mutex state_lock;
    Engine engine;

    // Set once at start-up, read-only afterwards.
    platform::Clock* clock { nullptr };      // the system clock, or a fake in tests
    platform::ProcessCloser* closer { nullptr }; // the system's closer, or a fake in tests
    std::filesystem::path data_dir;          // where guard.json lives

    std::atomic<u64> extension_seen_at { 0 };
    std::atomic<bool> stopping { false };
};

// The start of the answer to a change whose save failed; the system's error text follows.
inline constexpr std::string_view k_save_failed_sentence = "Dorv couldn't save the change: ";

// Writes the state as it stands to guard.json. A failure is reported on standard error and
// returned. Takes the save lock; holds the state lock not at all.
Status save_guard(Guard& guard);

// Runs `change` on the engine under the state lock and saves the result. A refusal of
// `change` is returned as it is and nothing is written. When the save fails, the persisted
// record is put back as it was before the change and the failure is returned as
// k_save_failed_sentence followed by the system's error, so what a client is told matches
// what the disk holds. Takes the save lock, then the state lock.
Status commit_change(Guard& guard, std::function<Status(Engine&)> const& change);

}
