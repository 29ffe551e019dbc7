#pragma once

// Starting the user's programs for the pages. Never through a shell: a program file is run
// from its path, and a bare name starts only the application entry that the desktop offers for
// it, so no character of either is read as command syntax and no unrelated file that shares
// the name is run. Nothing waits for the program; a thread of our own reaps it when it ends.

#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace dorv::app {

// Starts a program and returns once it runs (or failed to start).
//  - `path` given and something exists there (links followed; a folder counts): runs that
//    file with no arguments; a failure is final, the name is not tried.
//  - otherwise: runs the command of the desktop's application entry for `exe` without a
//    trailing ".exe" (any letter case; see find_desktop_entry); no entry is a failure with
//    the error "No such file or directory".
// Failure text: "Couldn't start {exe}: {error}", with `exe` exactly as passed and the system's
// description of the error.
Status launch_program(std::string_view exe, std::optional<std::string> const& path);

// What launch_program starts, with the child's process id; for tests that follow the child.
Result<pid_t> start_program(std::string_view exe, std::optional<std::string> const& path);

// The program name of a rule's exe file name: "code.exe" -> "code".
std::string program_name_of(std::string_view exe);

}
