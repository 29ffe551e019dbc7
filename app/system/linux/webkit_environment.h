#pragma once

// Settings the app gives WebKit through its own environment, which WebKit reads when it starts
// and passes on to its processes. The programs the app starts for the user (a rule's program,
// a web address's browser) get the environment without them: they are the app's, not the
// user's. A variable the user set stays as the user set it, and reaches those programs too.

#include <string>
#include <vector>

namespace dorv::app {

// Keeps WebKit quiet while the app rests in the tray: the system allocator instead of WebKit's
// own (whose scavenger wakes every process several times a second while a page allocates at
// all), and no memory-pressure monitor reading /proc every second. WebKit's allocator in this
// process starts before `main`, so the first call starts the program again (execv, same
// arguments) with the setting; if that fails, the app runs on as it is. Call first thing in
// `main`, before any thread.
void quiet_webkit_at_rest(char** argv);

// The names the app set for WebKit alone, and the name of the variable that lists them
// (DORV_WEBKIT_ONLY), kept across the restart.
std::vector<std::string> webkit_only_variables();

// This process's environment without webkit_only_variables(), as "NAME=value" texts.
std::vector<std::string> user_program_environment();

}
