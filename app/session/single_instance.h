#pragma once

// One tray app per user and session. The first start binds an abstract Unix socket named
// after the app identifier and the user id; a later start finds the name taken, connects,
// hands over its arguments and working folder, waits for the first to take them, and ends.
// Both sides check the other's user id (SO_PEERCRED), so another user can neither reach the
// running app nor stand in for it. The abstract name goes away with the process that holds
// it, so a crashed instance leaves nothing stale behind.

#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace dorv::app {

struct SecondStart {
    std::vector<std::string> arguments; // after the program name
    std::string working_folder;         // empty when it could not be read
};

// The socket's name in the abstract namespace (without the leading NUL).
std::string instance_key(std::string_view app_identifier, uid_t uid);

// The bytes of one handover on the wire, and back. Parsing answers false for anything that is
// not a whole handover.
std::string encode_second_start(SecondStart const& start);
bool decode_second_start(std::string_view bytes, SecondStart& out);

enum class InstanceRole {
    First,     // this process holds the name; later starts reach `on_second_start`
    HandedOver // another instance runs and has been given this start
};

// Called on the listener thread, once for each later start whose handover was read whole.
using SecondStartHandler = std::function<void(SecondStart)>;

// Claims the name or hands `self` over to its holder. The listener thread of the first
// instance runs until the process ends. Fails with a sentence when no socket can be made, or
// when the name is held by a process of another user.
Result<InstanceRole> claim_single_instance(std::string const& key, SecondStart const& self, SecondStartHandler on_second_start);

}
