#pragma once

#include "guard/guard.h"

namespace dorv {

// The level is `locked`, a timed lock is running, or a weekly time range is in force (at the
// minute of the week the last pass or request stored). Takes the state lock itself, so the
// caller must not hold it.
bool lock_in_force(Guard& guard);

}
