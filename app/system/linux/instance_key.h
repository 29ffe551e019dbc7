#pragma once

// One instance on Linux: the first start binds an abstract Unix socket named after the app
// identifier, the user id and the session; a later start finds the name taken, connects, hands over its
// arguments and working folder, waits for the first to take them, and ends. Both sides check
// the other's user id (SO_PEERCRED), so another user can neither reach the running app nor
// stand in for it. The abstract name goes away with the process that holds it, so a crashed
// instance leaves nothing stale behind.

#include "app/system/single_instance.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace dorv::app {

// The session a start belongs to, named by the screen its windows and tray icon go to: the X
// display (":1" and "unix:1.0" are the same one), else the Wayland display within the user's
// runtime folder, else the login session's id; empty when the environment names none. Two
// sessions of one user never share a screen, while every program of one session sees its
// screen, also those started by the user's service manager, where no session id is set and
// the session bus is the user's, shared by all sessions.
std::string session_of(char const* x_display, char const* wayland_display, char const* runtime_folder,
    char const* session_id);

// The socket's name in the abstract namespace (without the leading NUL) for a user's session.
std::string instance_key(std::string_view app_identifier, uid_t uid, std::string_view session);

}
