#pragma once

// Reading one process from /proc for the process table: its identity (start time, parent) and
// the name of the program file it runs, however hard that is to come by.

#include "platform/linux/proc_files.h"
#include "platform/linux/wine_program.h"
#include "platform/process_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace dorv::platform::proc {

// How the program file was named.
enum class ExeSource {
    Link,     // the exe link
    Mappings, // the link is too long to read; the file's own mapping in the maps names it
    Command,  // no file could be named (kernel thread, zombie, another user's process, or a
              // file beyond every name the kernel hands back): the command name stands in
};

// What is kept of a process of wine's loader beyond what the table lists: what its arguments
// and its environment said when it was read, and how the search of its maps for the image wine
// loaded as its main program stands.
struct WineState {
    std::optional<WindowsProgram> named;   // what its arguments name
    bool arguments_read { true };          // false: they are longer than was read at once
    std::optional<std::uint64_t> reserved; // where wine reserved its main image
    bool environment_read { false };
    bool settled { false };      // its main image is found: its names stay until it runs another
    unsigned looks { 0 };        // searches of its maps so far
    std::uint64_t first_looked_at { 0 }; // the table's refresh count at the first one
    std::uint64_t looked_at { 0 };       // and at the last one
    std::uint32_t task { 0 };    // the thread whose files are read (0: the process's own)
    std::string loader;          // the loader's path: the process's name while nothing names it
    std::array<std::uint64_t, 10> layout {}; // as the process was read (see StatFields)
    std::array<std::uint64_t, 4> memory {};  // at the last search (see StatFields)
    std::uint64_t checked_at { 0 };          // the refresh count when its memory was last looked at
    std::optional<StatFields> stat;          // as the table read it this refresh, if it did
};

// One process as the table keeps it: what the list shows, plus what tells a later pass
// whether this is still the same program in the same process.
struct ProcessRead {
    ProcessInfo info;
    std::uint32_t parent { 0 }; // as the process was read; its reaper's once the parent ended
    ino_t inode { 0 };          // of /proc/PID: a reused id gets a new one; 0 when unknown
    ExeSource source { ExeSource::Command };
    bool hidden { false };      // the link could not be read for want of privilege
    bool leader_gone { false }; // the main thread ended; the program runs on in other threads
    dev_t exe_device { 0 };     // Mappings, and wine's loader: the file, to notice an exec
    ino_t exe_inode { 0 };      // without a name
    std::unique_ptr<WineState> wine; // under wine

    // Runs wine's loader: named by the Windows program it runs.
    bool under_wine() const { return wine != nullptr; }
};

// What is kept of a program file's path at most: the longest Windows path (three bytes a UTF-16
// unit at most). A program file deeper than that keeps its name alone (its path may be as long
// as its folders are deep).
// The longest Windows path, in UTF-16 units.
inline constexpr std::size_t k_windows_path_units = 32767;
inline constexpr std::size_t k_most_kept_path_bytes = 3 * k_windows_path_units;

// Reads one process through `proc_fd` (an open /proc). Nothing when it has ended (or only waits
// to be reaped). `inode` is that of its /proc folder, 0 when unknown. A process of wine's loader
// is named by what its arguments name, and by the loader's file while they name nothing; the
// search of its maps for its main image (look_at_wine_program) is left to the caller. What is
// read and kept is bounded whatever a process makes of its arguments, its memory or its folders.
std::optional<ProcessRead> read_process(int proc_fd, std::uint32_t pid, ino_t inode);

// One search of the maps of a process of wine's loader for the image wine loaded as its main
// program (reading its environment, and its arguments where they were too long to read at
// once, the first time), naming the process anew by what it finds. Returns the bytes read: the
// whole of its maps at most, less once the answer is found.
std::size_t look_at_wine_program(int proc_fd, ProcessRead& entry);

// Whether a kept entry still describes the process, judged from its program file alone, and
// for a process of wine's loader from where the kernel laid out its memory (another program
// run in the process lays it out anew). A main thread that has ended, or a link that can't be
// read, can't show an exec: such an entry is never taken as unchanged, but under wine, where
// reading it again costs its arguments, while the same threads run the same loader.
// `stat`, when given, receives the process's stat where it was read.
bool program_unchanged(int proc_fd, ProcessRead const& entry, std::optional<StatFields>* stat = nullptr);

}
