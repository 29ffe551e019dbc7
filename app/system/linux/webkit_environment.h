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
// arguments) with the setting; if that fails, the app runs on as it is. The system allocator
// is also told to give memory back as it is freed (below), in the web processes through the
// environment. Call first thing in `main`, before any thread.
void quiet_webkit_at_rest(char** argv);

// The two steps of quiet_webkit_at_rest, for a start that makes a new process anyway: sets the
// environment, and answers whether this process must start again to take it.
bool set_webkit_environment();
// Starts the program again in this process (execv, same arguments); returns only on failure.
void start_again(char** argv);

// The system allocator of this process gives freed memory back to the system soon, rather than
// keeping it at the process's peak: a large block gets pages of its own, returned when it is
// freed, and free space at the top of a heap beyond a little is returned. Left alone, the
// allocator raises both limits after the first large block, and a burst of large answers of
// the guard (many megabytes each) would keep the app at that size for good.
void return_freed_memory_promptly();

// The names the app set for WebKit alone, and the name of the variable that lists them
// (DORV_WEBKIT_ONLY), kept across the restart.
std::vector<std::string> webkit_only_variables();

// This process's environment without webkit_only_variables(), as "NAME=value" texts.
std::vector<std::string> user_program_environment();

}
