#pragma once

#include <string>

namespace dorv::app {

// One desktop notification titled "Dorv" with `text` as its body, through the session bus's
// org.freedesktop.Notifications; nothing else (no icon, actions or sound). Blocks until the
// notification service answers (a few seconds at most). Any failure, a missing bus or service
// included, is swallowed.
void send_notification(std::string const& text);

}
