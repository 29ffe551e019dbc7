#include "guard/guard.h"

#include "core/model/saved.h"
#include "guard/store.h"

#include <utility>

namespace dorv {

namespace {

// One more look at a guard.json that start-up could not read. Its state, once it can be read,
// replaces the default one the engine ran on meanwhile (every change made since was refused, so
// nothing of the user's is lost). False while it is still there unread. Caller holds the save
// lock.
bool look_at_unread_state(Guard& guard)
{
    if (!guard.state_file_unread)
        return true;
    SecondLook look = look_at_state_again(guard.data_dir, guard.clock ? *guard.clock : platform::system_clock(),
        *guard.state_reader);
    if (look.unread) {
        guard.state_file_unread = std::move(look.unread);
        return false;
    }
    guard.state_file_unread.reset();
    if (look.saved) {
        std::lock_guard lock(guard.state_lock);
        guard.engine.saved = std::move(*look.saved);
    }
    return true;
}

// Before anything replaces a guard.json that start-up could not read. Caller holds the save lock.
Status settle_state_file(Guard& guard)
{
    if (!look_at_unread_state(guard))
        return refuse_save(std::string(k_state_file_unread) + *guard.state_file_unread);
    return {};
}

}

void take_up_state_file(Guard& guard) { (void)look_at_unread_state(guard); }

Status save_guard(Guard& guard)
{
    std::lock_guard order(guard.save_lock);
    if (Status settled = settle_state_file(guard); !settled)
        return settled;
    // Nobody else changes the record while the save lock is held, so it is read without the
    // state lock: requests that only read go on while the text is made and written.
    return save_store(guard.data_dir, guard.engine.saved);
}

Status commit_change(Guard& guard, std::function<Status(Engine&)> const& change)
{
    std::lock_guard order(guard.save_lock);
    if (Status settled = settle_state_file(guard); !settled)
        return Status::failure(std::string(k_save_failed_sentence) + settled.error());
    // The undo is the record as it was: with the save lock held nothing else (the watch loop
    // included) can change it between the change and its save, so putting it back loses
    // nobody else's work.
    guard.undo = guard.engine.saved;
    {
        std::lock_guard lock(guard.state_lock);
        if (Status status = change(guard.engine); !status)
            return status;
    }
    Status saved = save_store(guard.data_dir, guard.engine.saved);
    if (saved)
        return saved;
    {
        std::lock_guard lock(guard.state_lock);
        std::swap(guard.engine.saved, guard.undo);
    }
    return Status::failure(std::string(k_save_failed_sentence) + saved.error());
}

}
