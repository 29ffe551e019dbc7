#pragma once

#include <cstdint>

namespace dorv::platform {

enum class CloseResult {
    Closed,  // the kill was delivered to the process that was seen
    Gone,    // no process with that id is left: nothing to do
    Refused, // the id now names another process, or the system would not let us kill it
};

// Closes processes that the process table saw. Only the process that was seen is ever hit:
// a process id that has been reused since (another start time) is left alone.
// Thread-safe; the guard calls it with the process-list lock held.
class ProcessCloser {
public:
    virtual ~ProcessCloser() = default;
    virtual CloseResult close(std::uint32_t pid, std::uint64_t start_time) = 0;
};

// The system's closer: a forced kill through a process handle, never a tool found on PATH.
ProcessCloser& system_process_closer();

// Same as system_process_closer().close(pid, start_time).
CloseResult close_process(std::uint32_t pid, std::uint64_t start_time);

}
