#pragma once

// The process table over /proc, and the narrow view of it a successor search is given.

#include "platform/linux/proc_files.h"
#include "platform/linux/process_events.h"
#include "platform/linux/process_reading.h"
#include "platform/process_table.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace dorv::platform::proc {

// How often the table lists /proc and compares every process even while the kernel's events
// give a complete account: a safety net for what no event reports (a program file renamed or
// replaced on disk while it runs, a program that swaps its own file), and for a fault of our
// own in following the events. Once a minute costs a few hundredths of what listing every
// second does, and a program that hides that way is closed within the minute.
inline constexpr std::chrono::seconds k_full_listing_every { 60 };

// What the searches of wine processes' maps for their main images may read in one refresh, in
// all (a search under way is finished, so one refresh reads at most this and one process's
// maps). A process that maps a great deal, or many such, cost no more than this a refresh: the
// searches go to the processes searched least often, and least lately, first.
inline constexpr std::size_t k_wine_look_budget = 1024 * 1024;
// A wine process whose first search came fewer refreshes ago than this has its memory looked at
// every refresh for what may have changed its maps (wine maps a program's image as it starts);
// of the others, at most this many a refresh, in turn.
inline constexpr std::uint64_t k_wine_started_lately = 10;
inline constexpr std::size_t k_wine_checks_in_turn = 256;

// The time a successor search runs by: the steady clock and real waits, or in tests a clock
// that moves only when the search waits.
class SearchTime {
public:
    virtual ~SearchTime() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Waits up to `most` for one of `fds` to poll readable.
    virtual void wait(std::vector<pollfd>& fds, std::chrono::milliseconds most) = 0;
};

SearchTime& steady_search_time();

// How a process of a test's folder is pinned: a descriptor that polls readable once it has
// ended, or -1.
using PinProcess = std::function<int(std::uint32_t pid)>;

// The folder the table reads processes in: the system's /proc, or in tests a folder laid out
// like it, whose ids are no system process's (so none is pinned but as the test pins it).
class ProcFolder {
public:
    explicit ProcFolder(std::string const& path, PinProcess pin_in_test = nullptr);
    ~ProcFolder();
    ProcFolder(ProcFolder const&) = delete;
    ProcFolder& operator=(ProcFolder const&) = delete;

    int fd() const { return m_fd; }
    // A descriptor that pins process `pid` (a pidfd) and polls readable once it has ended;
    // -1 when it can't be had.
    int pin(std::uint32_t pid) const;

private:
    int m_fd { -1 };
    bool m_system { false };
    PinProcess m_pin_in_test;
};

struct TableOptions {
    std::unique_ptr<EventSource> events; // none: list /proc at every refresh
    std::chrono::milliseconds full_listing_every { k_full_listing_every };
    std::string proc_folder { "/proc" };
    PinProcess pin_in_test; // how a test's folder pins a process; none: it pins none
    SearchTime* search_time { nullptr }; // none: the steady clock
    std::size_t wine_look_budget { k_wine_look_budget };
};

// What the table has done, for tests and benchmarks.
struct TableCounts {
    unsigned refreshes { 0 };
    unsigned full_listings { 0 }; // refreshes that listed /proc
    unsigned reads { 0 };         // processes read whole
    unsigned wine_looks { 0 };    // searches of wine processes' maps
    std::size_t wine_look_bytes { 0 }; // what they read
};

// The changes the kernel reported since the table's last refresh, in order: the table follows
// them at its next refresh, a successor search meanwhile.
class ChangeLog {
public:
    explicit ChangeLog(std::unique_ptr<EventSource> events)
        : m_events(std::move(events))
    {
    }

    // Reads what was reported since (a bounded number of drains); false when something may
    // have been lost since the last clear().
    bool drain();
    std::vector<ProcessChange> const& changes() const { return m_changes; }
    // What was read is followed: the account starts afresh.
    void clear();
    EventSource* events() const { return m_events.get(); }

private:
    std::unique_ptr<EventSource> m_events;
    std::vector<ProcessChange> m_changes;
    bool m_complete { true };
};

// What a successor search sees of its table while it runs: the /proc folder, whether the
// table holds a process, and the changes reported since the search last asked. No refresh can
// be had through it: what the table holds stays as the pass saw it while the search runs.
class SearchView {
public:
    ProcFolder const& folder() const { return m_folder; }
    SearchTime& time() const { return m_time; }
    // Whether the table holds `pid` as the process listed with the folder inode `inode` (or
    // read without one, when it can't tell).
    bool holds(std::uint32_t pid, ino_t inode) const;
    // Whether the kernel's events are followed at all.
    bool has_events() const { return m_log.events() != nullptr && m_log.events()->available(); }
    int event_descriptor() const { return m_log.events() ? m_log.events()->descriptor() : -1; }
    // Appends the changes reported since the last call (the first time, since the table's last
    // refresh). False when some may have been lost: the table then lists /proc at its next
    // refresh, and the search can no longer count on the changes.
    bool changes(std::vector<ProcessChange>& out);

private:
    friend class ProcFsTable;
    SearchView(ChangeLog& log, std::vector<ProcessRead> const& entries, ProcFolder const& folder, SearchTime& time)
        : m_log(log)
        , m_entries(entries)
        , m_folder(folder)
        , m_time(time)
    {
    }

    ChangeLog& m_log;
    std::vector<ProcessRead> const& m_entries; // sorted by pid
    ProcFolder const& m_folder;
    SearchTime& m_time;
    std::size_t m_seen { 0 };
};

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(TableOptions options);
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
    std::unique_ptr<SuccessorSearch> successor_search(SameProgram const& same) override;

    TableCounts const& counts() const { return m_counts; }

private:
    void list_all();
    bool follow_changes();
    void catch_up();
    void look_at_wine_programs();
    void put(std::uint32_t pid, std::optional<ProcessRead> read);
    std::vector<ProcessRead>::iterator lower_bound(std::uint32_t pid);
    std::optional<ProcessRead> read(std::uint32_t pid, ino_t inode);

    ProcFolder m_folder;
    ChangeLog m_log;
    SearchTime& m_search_time;
    std::chrono::milliseconds m_full_listing_every;
    std::size_t m_wine_look_budget;
    bool m_listed { false };
    std::chrono::steady_clock::time_point m_last_listing {};
    std::vector<std::uint32_t> m_pids;  // scratch: the ids the pending changes name, sorted
    std::vector<ProcessRead> m_entries; // sorted by pid
    TableCounts m_counts;
};

std::unique_ptr<ProcFsTable> make_proc_table(TableOptions options);

// The successor search over a view of a table (process_successors.cc).
std::unique_ptr<SuccessorSearch> make_successor_search(SearchView view, SameProgram same);

}
