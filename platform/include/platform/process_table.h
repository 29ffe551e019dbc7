#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorv::platform {

struct ProcessInfo {
    std::uint32_t pid { 0 };
    std::string name;        // exe file name as the system reports it (not lower-cased)
    std::string path;        // full path of the program file, empty when unknown
    std::uint64_t start_time { 0 }; // opaque start stamp; a reused pid has another one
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
};

// The system's process table, empty until the first refresh.
std::unique_ptr<ProcessTable> make_process_table();

}
