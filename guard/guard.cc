#include "guard/guard.h"

#include "core/model/saved.h"
#include "guard/store.h"

#include <utility>

namespace dorv {

Status save_guard(Guard& guard)
{
    std::lock_guard order(guard.save_lock);
    // Nobody else changes the record while the save lock is held, so it is read without the
    // state lock: requests that only read go on while the text is made and written.
    return save_store(guard.data_dir, guard.engine.saved);
}

Status commit_change(Guard& guard, std::function<Status(Engine&)> const& change)
{
    std::lock_guard order(guard.save_lock);
    // The undo is the record as it was: with the save lock held nothing else (the watch loop
    // included) can change it between the change and its save, so putting it back loses
    // nobody else's work.
    Saved before = guard.engine.saved;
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
        guard.engine.saved = std::move(before);
    }
    return Status::failure(std::string(k_save_failed_sentence) + saved.error());
}

}
