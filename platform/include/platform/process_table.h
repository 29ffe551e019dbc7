#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::platform {

struct ProcessInfo {
    std::uint32_t pid { 0 };
    std::string name;        // exe file name as the system reports it (not lower-cased)
    std::string path;        // full path of the program file, empty when unknown
    std::uint64_t start_time { 0 }; // opaque start stamp; a reused pid has another one
    // Other names the process credibly runs under, where it has more than one (a Windows
    // program under wine whose arguments name it otherwise than the image wine loaded): a rule
    // that matches any of them matches the process. `name` is the one it is shown by.
    std::vector<std::string> other_names;
};

// Whether a process named `exe` runs `program`, the name of a process being closed. The
// program rules decide, as they match names; the platform is given them.
using SameProgram = std::function<bool(std::string_view program, std::string_view exe)>;

// Finds the successors of programs being closed: a program that hands itself on to a new
// process (a fork, a sibling, a new process of its own) just before it is closed must be
// closed with its successor, and that one's, until none is left. A successor is a process
// started or exec'd while the programs are being closed that runs one of them, whatever its
// parent; a process that runs another program is left alone, also a child of one being
// closed. One search per round of closes; not thread-safe, used under the process-list lock
// like its table.
class SuccessorSearch {
public:
    virtual ~SuccessorSearch() = default;

    // `process` (as the table listed it, or as next() handed it out) is about to be closed:
    // from now on what it starts is its successor.
    virtual void closing(ProcessInfo const& process) = 0;

    // The close of `pid` was refused: it is someone else now, or may not be closed, and what it
    // starts is none of this search's business.
    virtual void refused(std::uint32_t pid) = 0;

    // The successors not handed out yet, as soon as there are any. Until then it waits for
    // every process being closed to end, since an ended process starts nothing more; empty
    // means none is left, or `deadline` has passed.
    virtual std::vector<ProcessInfo> next(std::chrono::steady_clock::time_point deadline) = 0;
};

// The processes running now. Not thread-safe: the caller holds the process-list lock.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual void refresh_all() = 0;
    // Refreshes one process: adds it, updates it, or drops it when it is gone.
    virtual void refresh_one(std::uint32_t pid) = 0;
    virtual std::optional<ProcessInfo> find(std::uint32_t pid) const = 0;
    virtual std::vector<ProcessInfo> list() const = 0;
    // Drops what the table knows of one process, so that the next refresh_all reads it afresh
    // however unchanged it looks (a refused close may mean the table's view of it is stale).
    virtual void forget(std::uint32_t pid) { refresh_one(pid); }
    // A search for what closed processes start meanwhile, judging names by `same`; none where
    // the table cannot tell.
    virtual std::unique_ptr<SuccessorSearch> successor_search(SameProgram const& same)
    {
        (void)same;
        return nullptr;
    }
};

// The system's process table, empty until the first refresh.
std::unique_ptr<ProcessTable> make_process_table();

}
