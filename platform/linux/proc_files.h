#pragma once

// Readers of the kernel's /proc files, shared by the clock, the process table and the closer.

#include "platform/process_table.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform::proc {

struct StatFields {
    std::string comm;          // the short command name, at most 15 bytes
    std::uint64_t start_time; // clock ticks after boot: unique per process id at a time
};

// Parses the text of /proc/PID/stat. The command name may hold spaces and parentheses, so
// the fields are counted from the last ')'.
std::optional<StatFields> parse_stat(std::string_view text);

// Reads /proc/PID/stat through `proc_fd` (an open /proc folder, or -1 for the path "/proc").
// Nothing when the process is gone or the file cannot be read.
std::optional<StatFields> read_stat(int proc_fd, std::uint32_t pid);

// The boot time in seconds since 1970 (the "btime" line of /proc/stat).
std::optional<std::uint64_t> read_boot_time();

// Reads a small file whole; false on any failure. `dir_fd` may be AT_FDCWD.
bool read_small_file(int dir_fd, char const* path, std::string& out);

// The process table over /proc. With the kernel's process events (when the kernel serves
// them) a pass reads only the processes that changed; without, it also compares every
// process's exe link. make_process_table() uses them; tests run both ways.
enum class KernelEvents { Use, Ignore };
std::unique_ptr<ProcessTable> make_proc_table(KernelEvents events);

}
