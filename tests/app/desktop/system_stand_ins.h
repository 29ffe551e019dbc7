#pragma once

// What the stand-ins of the system's parts (system_stand_ins.cc) let a test see.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app {

// The bytes a picture was "decoded" from: the stand-in decoder makes an image one pixel high
// whose pixels are those bytes, so a test can tell which picture was set.
std::vector<std::uint8_t> bytes_of_picture(std::string_view png);

// Whether a notification with `text` as its body has been shown by this process. Notifications
// go out from a thread of their own: this waits for it, with a budget that holds on a loaded
// machine.
bool notification_shown(std::string_view text);

// The bodies of the notifications shown so far by this process, oldest first.
std::vector<std::string> shown_notifications();

}
