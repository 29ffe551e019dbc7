#pragma once

#include "core/result.h"
#include "guard/guard.h"
#include "guard/store.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dorv {

// The file in the data folder that a running guard holds locked.
inline constexpr std::string_view k_lock_file = "guard.lock";

// Takes the data folder for this guard (creating it and its lock file when missing), loads
// guard.json from it, builds the engine, and starts the watch-loop thread (detached, with the
// worker stack). Writes nothing else; prints only what loading says (see load_state). Fails, having
// read and written nothing, when another guard holds the folder (the message says so). Ends
// the process when the thread cannot be created.
Result<std::shared_ptr<Guard>> start_guard();

// The same on a given data folder, clock, process table, closer and state reader (tests use
// fakes).
Result<std::shared_ptr<Guard>> start_guard(std::filesystem::path data_dir, platform::Clock& clock,
    std::unique_ptr<platform::ProcessTable> processes, platform::ProcessCloser& closer,
    StateReader const& reader = system_state_reader());

// "dorv-guard: can't lock the data folder <path> (<error>). Is another Dorv Guard using it?"
std::string folder_lock_failure_message(std::filesystem::path const& data_dir, std::string_view system_error);

}
