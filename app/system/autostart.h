#pragma once
// Start at login for the running program, started with "--hidden". Linux: an XDG autostart
// entry; Windows: the value `Dorv` under the user's Run key, written and removed through `reg`.
//
// Every call blocks only for a few small file operations (or one short `reg` run) and takes no
// lock. Two calls that overlap each write or remove the whole entry; the last one wins.

#include "core/result.h"

#include <string>
#include <string_view>

namespace dorv::app {

// The one failure text of turning start at login on or off. Pages show it as it stands.
inline constexpr std::string_view k_autostart_failure = "Windows didn't take the change.";

// Whether start at login is in place.
bool autostart_query();

// Turns start at login on (for own_program_path, replacing what was there) or off. Off
// succeeds only when the entry is gone afterwards, also when it was never there. Failures:
// k_autostart_failure, or, when on and the running program's own path cannot be read, the
// system's description of that error.
Status set_autostart(bool on);

// The full path of the program file the user starts, or the system's description of why it
// can't be read: the running program's, or, for the app's own program on Linux, the watcher
// `dorv` beside it.
Result<std::string> own_program_path();

}
