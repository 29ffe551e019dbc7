#pragma once

// Readers of the kernel's /proc files, shared by the clock, the process table and the closer.

#include "platform/process_table.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform::proc {

struct StatFields {
    std::string comm;               // the short command name, at most 15 bytes
    char state { '?' };             // R, S, D, Z (zombie), X (dead), ...
    std::uint32_t parent { 0 };     // the parent's id (its reaper's once the parent has ended)
    std::uint64_t threads { 0 };    // threads that have not ended (a zombie counts 1)
    std::uint64_t start_time { 0 }; // clock ticks after boot: unique per process id at a time
    // Where the kernel laid out the program's memory when it last started one in the process
    // (its code, stack, data, heap, arguments and environment: fields 26-28 and 45-51): another
    // program started in the same process (an exec) lays it out anew, its stack at another
    // place at random, and no process moves these itself. All 0 where the reader may not see
    // them, or the process has no memory (a zombie).
    std::array<std::uint64_t, 10> layout {};
    // The memory the process holds and the page faults it took so far (fields 10, 12, 23 and
    // 24): whatever it maps anew (and uses), or unmaps of what it used, changes one of them.
    std::array<std::uint64_t, 4> memory {};

    // A process whose threads have all ended and that only waits to be reaped. A main thread
    // that ended before the others shows as a zombie too, but its program runs on in them.
    bool ended() const { return (state == 'Z' && threads <= 1) || state == 'X' || state == 'x'; }
};

// Reads the whole of `text` as a number in `base`; false when it is none (or empty).
template<typename T>
bool parse_number(std::string_view text, T& value, int base = 10)
{
    auto const [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Parses the text of /proc/PID/stat. The command name may hold spaces and parentheses, so
// the fields are counted from the last ')'.
std::optional<StatFields> parse_stat(std::string_view text);

// Reads /proc/PID/stat through `proc_fd` (an open /proc folder, or -1 for the path "/proc").
// Nothing when the process is gone or the file cannot be read.
std::optional<StatFields> read_stat(int proc_fd, std::uint32_t pid);

// The boot time in seconds since 1970 (the "btime" line of /proc/stat).
std::optional<std::uint64_t> read_boot_time();

// Reads a small file whole, or its first `limit` bytes; false on any failure. `dir_fd` may be
// AT_FDCWD.
bool read_small_file(int dir_fd, char const* path, std::string& out, std::size_t limit = SIZE_MAX);

// Lists the processes of /proc (through `proc_fd`, an open /proc) in a listing of its own:
// calls `each` with every process id and the inode of its folder, by rising id. False when
// /proc cannot be listed.
bool list_processes(int proc_fd, std::function<void(std::uint32_t pid, ino_t folder)> const& each);

// A path as /proc/PID/maps writes it, which writes a new line inside a name as "\012".
std::string maps_path(std::string_view written);

// A descriptor that pins process `pid` (a pidfd), or -1 with errno set.
int open_pidfd(std::uint32_t pid);

// The process table over /proc. With the kernel's process events (when the kernel serves
// them) a pass follows them and reads only the processes that changed; without, it lists /proc
// and compares every process's exe link. make_process_table() uses them; tests run both ways.
enum class KernelEvents { Use, Ignore };
std::unique_ptr<ProcessTable> make_proc_table(KernelEvents events);

}
