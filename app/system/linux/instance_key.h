#pragma once

// One instance on Linux: the first start binds an abstract Unix socket named after the app
// identifier and the user id; a later start finds the name taken, connects, hands over its
// arguments and working folder, waits for the first to take them, and ends. Both sides check
// the other's user id (SO_PEERCRED), so another user can neither reach the running app nor
// stand in for it. The abstract name goes away with the process that holds it, so a crashed
// instance leaves nothing stale behind.

#include "app/system/single_instance.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace dorv::app {

// The socket's name in the abstract namespace (without the leading NUL) for a user.
std::string instance_key(std::string_view app_identifier, uid_t uid);

}
