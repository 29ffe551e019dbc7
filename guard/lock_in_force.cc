#include "guard/lock_in_force.h"

#include "core/engine/clock_reading.h"

namespace dorv {

bool lock_in_force(Guard& guard)
{
    std::lock_guard lock(guard.state_lock);
    // The minute of the week is the one the last pass or request stored; it is not refreshed
    // here.
    return lock_in_force_at(guard.engine, guard.clock->now_ms());
}

}
