#pragma once

// Desktop notifications: one at a time, in order, from a thread of their own. The system's
// part is `show_notification_now`, which each backend provides.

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

// The system's part: shows one notification titled "Dorv" with `text` (valid UTF-8 or not) as
// its body, escaped as `notification_body` says when the service reads markup, and returns once
// the service has answered or a few seconds have passed. Failures are swallowed. Called only
// from the notifications' own thread.
void show_notification_now(std::string const& text);

}
