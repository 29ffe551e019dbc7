#pragma once

// The process table over /proc, and what its successor search needs of it.

#include "platform/linux/proc_files.h"
#include "platform/linux/process_events.h"
#include "platform/linux/process_reading.h"
#include "platform/process_table.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace dorv::platform::proc {

// How often the table lists /proc and compares every process even while the kernel's events
// give a complete account: a safety net for what no event reports (a program file renamed or
// replaced on disk while it runs, a program that swaps its own file), and for a fault of our
// own in following the events. Once a minute costs a few hundredths of what listing every
// second does, and a program that hides that way is closed within the minute.
inline constexpr std::chrono::seconds k_full_listing_every { 60 };

struct TableOptions {
    std::unique_ptr<EventSource> events; // none: list /proc at every refresh
    std::chrono::milliseconds full_listing_every { k_full_listing_every };
};

// What the table has done, for tests and benchmarks.
struct TableCounts {
    unsigned refreshes { 0 };
    unsigned full_listings { 0 }; // refreshes that listed /proc
    unsigned reads { 0 };         // processes read whole
};

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(TableOptions options);
    ~ProcFsTable() override;
    ProcFsTable(ProcFsTable const&) = delete;
    ProcFsTable& operator=(ProcFsTable const&) = delete;

    // While the events give a complete account, follows them: reads the processes they name
    // as started, exec'd, renamed or ended, and nothing else. Lists /proc (and compares every
    // process kept) the first time, at once after an event may have been lost, and every
    // full_listing_every as a safety net; without events, at every refresh.
    void refresh_all() override;
    void refresh_one(std::uint32_t pid) override;
    std::optional<ProcessInfo> find(std::uint32_t pid) const override;
    void forget(std::uint32_t pid) override;
    std::vector<ProcessInfo> list() const override;
    std::unique_ptr<SuccessorSearch> successor_search() override;

    TableCounts const& counts() const { return m_counts; }

    // For the successor search.
    int proc_fd() const { return m_proc_fd; }
    EventSource* events() const { return m_events.get(); }
    // Reads what the kernel has reported since into pending(); false when something may have
    // been lost since the last refresh (the next refresh then lists /proc).
    bool drain_events();
    std::vector<ProcessChange> const& pending() const { return m_pending; }
    ProcessRead const* entry(std::uint32_t pid) const;

private:
    void list_all();
    bool follow_changes();
    void catch_up();
    void put(std::uint32_t pid, std::optional<ProcessRead> read);
    std::vector<ProcessRead>::iterator lower_bound(std::uint32_t pid);
    std::vector<ProcessRead>::const_iterator lower_bound(std::uint32_t pid) const;
    std::optional<ProcessRead> read(std::uint32_t pid, ino_t inode);

    int m_proc_fd;
    std::unique_ptr<EventSource> m_events;
    std::chrono::milliseconds m_full_listing_every;
    std::vector<ProcessChange> m_pending; // reported since the last refresh, in order
    bool m_pending_complete { true };
    bool m_listed { false };
    std::chrono::steady_clock::time_point m_last_listing {};
    std::vector<std::uint32_t> m_pids;    // scratch: the ids the pending changes name, sorted
    std::vector<ProcessRead> m_entries;   // sorted by pid
    TableCounts m_counts;
};

std::unique_ptr<ProcFsTable> make_proc_table(TableOptions options);

// The successor search over a ProcFsTable (process_successors.cc).
std::unique_ptr<SuccessorSearch> make_successor_search(ProcFsTable& table);

}
