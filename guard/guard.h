#pragma once

#include "core/engine/engine.h"
#include "core/result.h"
#include "guard/store.h"
#include "platform/clock.h"
#include "platform/folder_lock.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    platform::FolderLock data_lock;          // no other guard uses data_dir meanwhile
    StateReader const* state_reader { &system_state_reader() };

    // Set while guard.json is there but was neither read nor moved aside at start (why): the
    // engine runs on the default state, and no save replaces the file until it has been read
    // (its state is then taken up) or moved aside. Under the save lock.
    std::optional<std::string> state_file_unread;

    // commit_change's copy of the persisted record as it was before a change, to put back
    // should the save fail. Kept from one change to the next so that copying into it reuses
    // its memory: a state of megabytes copied afresh costs more than its save. Under the save
    // lock.
    Saved undo;

    std::atomic<u64> extension_seen_at { 0 };
    std::atomic<bool> stopping { false };
};

// The start of the answer to a change whose save failed; the system's error text follows.
inline constexpr std::string_view k_save_failed_sentence = "Dorv couldn't save the change: ";

// Writes the state as it stands to guard.json. A failure is reported on standard error and
// returned. Takes the save lock; holds the state lock not at all (but for taking up a state
// file read at last, see state_file_unread).
Status save_guard(Guard& guard);

// While guard.json is there but unread (state_file_unread), looks at it once more and takes its
// state up once it can be read; quiet while it still can't be. The watch loop calls it at every
// pass, so the user's rules apply within about a second of the file becoming readable. Caller
// holds the save lock and not the state lock, which this takes to take the state up.
void take_up_state_file(Guard& guard);

// Runs `change` on the engine under the state lock and saves the result. A refusal of
// `change` is returned as it is and nothing is written. When the save fails, the persisted
// record is put back as it was before the change and the failure is returned as
// k_save_failed_sentence followed by the system's error, so what a client is told matches
// what the disk holds; while guard.json stays unread the change is not even made. Takes the
// save lock, then the state lock.
Status commit_change(Guard& guard, std::function<Status(Engine&)> const& change);

}
