#pragma once

// Desktop notifications through the session bus's org.freedesktop.Notifications.

#include <string>
#include <string_view>

namespace dorv::app {

// Whether the notification service reads markup in a notification's body (it says so by the
// capability "body-markup").
enum class BodyMarkup { Plain, Read };

// The body as the service is to get it for `text` to show exactly as it is: a service that
// reads markup gets "&", "<" and ">" as entities (a program named `Toy "Box" & <b>Co</b>` shows
// just so, not with a bold "Co" or not at all); one that does not gets the text itself.
std::string notification_body(std::string_view text, BodyMarkup markup);

// One desktop notification titled "Dorv" with `text` as its body; nothing else (no icon,
// actions or sound). Returns at once: notifications go out one after another from a thread of
// their own, so a notification service that is slow or never answers holds up no caller (the
// poller's next pass, the seal window). Any failure, a missing bus or service included, is
// swallowed; while a few wait for a service that does not answer, further ones are dropped.
void send_notification(std::string const& text);

}
