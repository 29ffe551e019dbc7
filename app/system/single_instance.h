#pragma once
// One tray app per user and logon session. The first start holds a name of the session; a later
// start finds it held, hands its arguments and working folder to the holder, lets it take the
// foreground, and ends. Linux: an abstract Unix socket named after the session's screen and
// checked by peer credentials; Windows: a named object of the logon session's own namespace
// and a pipe.

#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app {

struct SecondStart {
    std::vector<std::string> arguments; // after the program name
    std::string working_folder;         // empty when it could not be read
};

// The bytes of one handover on the wire, and back. Decoding answers false for anything that is
// not a whole handover.
std::string encode_second_start(SecondStart const& start);
bool decode_second_start(std::string_view bytes, SecondStart& out);

// What a start does when another instance runs already.
enum class WhenRunning {
    HandOver,  // the user's start: it is handed to the running instance
    StandDown, // a start the user didn't make: the running instance is left alone, told nothing
};

enum class InstanceRole {
    First,      // this process holds the name; later starts reach `on_second_start`
    HandedOver, // another instance runs and has been given this start
    StoodDown,  // another instance runs, and was left alone (WhenRunning::StandDown)
};

// Called on the listener thread, once for each later start whose handover was read whole.
using SecondStartHandler = std::function<void(SecondStart)>;

// The name this user's session uses for the app identifier (tests pass names of their own).
std::string session_instance_key(std::string_view app_identifier);

// Claims the name or, as `when_running` says, hands `self` over to its holder or leaves that
// alone. The first instance's listener runs until the process ends. Fails with a sentence when
// the name can't be made or is held by another user.
Result<InstanceRole> claim_single_instance(std::string const& key, SecondStart const& self, SecondStartHandler on_second_start,
    WhenRunning when_running = WhenRunning::HandOver);

}
