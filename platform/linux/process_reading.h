#pragma once

// Reading one process from /proc for the process table: its identity (start time, parent) and
// the name of the program file it runs, however hard that is to come by.

#include "platform/linux/proc_files.h"
#include "platform/process_table.h"

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace dorv::platform::proc {

// How the program file was named.
enum class ExeSource {
    Link,     // the exe link
    Mappings, // the link is too long to read; the file's own mapping in the maps names it
    Command,  // no file could be named (kernel thread, zombie, another user's process, or a
              // file beyond every name the kernel hands back): the command name stands in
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
    bool under_wine { false };  // runs wine's loader: named by the Windows program it runs
    bool image_named { false }; // under wine: by the program image wine mapped, which stays
    dev_t exe_device { 0 };     // Mappings, and wine's loader: the file, to notice an exec
    ino_t exe_inode { 0 };      // without a name
};

// Reads one process whole through `proc_fd` (an open /proc). Nothing when it has ended (or
// only waits to be reaped). `inode` is that of its /proc folder, 0 when unknown. A process of
// wine's loader is named by the Windows program it runs (see read_windows_program), and by
// the loader's file while it names none. What is read and kept is bounded whatever a process
// makes of its arguments, its memory or its folders.
std::optional<ProcessRead> read_process(int proc_fd, std::uint32_t pid, ino_t inode);

// Whether a kept entry still describes the process, judged from its program file alone. A
// process of wine's loader is read afresh until the image of its Windows program is mapped.
// Those not named by an image yet are few: the table looks at them at every refresh.
bool program_unchanged(int proc_fd, ProcessRead const& entry);

}
