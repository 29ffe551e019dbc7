#pragma once

// Running a helper program (systemctl) by its path and waiting for it.

#include "core/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace dorv::platform {

struct ProgramRun {
    int exit_status { -1 }; // -1 when the program ended by a signal
    std::string out;        // its standard output, when captured
};

enum class Output {
    Shared,   // the program writes to our standard output; it is waited for as long as it takes
    Captured, // collected into ProgramRun::out; the program is killed once the time-out passes
};

// Runs `argv[0]` by its path with the arguments as given: no shell, no PATH search. Standard
// input is /dev/null, standard error is ours. The program starts with no signal blocked and
// SIGPIPE and SIGTERM at their defaults, whatever the calling thread has. Fails when it cannot
// be started, and when a captured run outlasts `timeout`.
Result<ProgramRun> run_program(std::vector<std::string> const& argv, Output output,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}
