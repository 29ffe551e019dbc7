#pragma once

#include "guard/guard.h"

#include <filesystem>
#include <memory>

namespace dorv {

// Loads guard.json from the data folder, builds the engine, and starts the watch-loop thread
// (detached, 2 MiB stack). Writes nothing and prints nothing. Ends the process when the
// thread cannot be created.
std::shared_ptr<Guard> start_guard();

// The same on a given data folder, clock, process table and closer (tests use fakes).
std::shared_ptr<Guard> start_guard(std::filesystem::path data_dir, platform::Clock& clock,
    std::unique_ptr<platform::ProcessTable> processes, platform::ProcessCloser& closer);

}
