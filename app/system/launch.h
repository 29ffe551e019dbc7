#pragma once
// Starting the user's programs for the pages. A program file is run from its path; a bare
// name is looked up by the system's own rules for starting a program by name, and no
// character of it is ever read as command syntax. Nothing waits for the program.

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

// Starts a program and returns once it runs (or failed to start).
//  - `path` given and something exists there: runs that file with no arguments; a failure is
//    final, the name is not tried.
//  - otherwise: starts the program the system offers for the name `exe`.
// Failure text: "Couldn't start {exe}: {error}", with `exe` exactly as passed and the system's
// description of the error.
Status launch_program(std::string_view exe, std::optional<std::string> const& path);

// What launch_program starts, with the child's process id; for tests that follow the child.
Result<std::uint32_t> start_program(std::string_view exe, std::optional<std::string> const& path);

}
