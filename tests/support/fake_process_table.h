#pragma once

#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorv::test {

// A process table the test edits. It keeps two views, as the real one does: the processes
// that "run" (changed by start/stop at any time) and the table (what the last refresh saw).
// refresh_all copies every running process into the table; refresh_one copies one.
//
//   FakeProcessTable procs;
//   auto pid = procs.start("game.exe");       // runs, not yet in the table
//   procs.refresh_all();                      // now find(pid) sees it
//   procs.stop(pid);                          // ended; the table still lists it until a refresh
//
// Not thread-safe, like the real one: callers hold the process-list lock.
class FakeProcessTable : public platform::ProcessTable {
public:
    // Starts a process with the next free id (from 1000 up). `path` defaults to "C:\Games\<name>".
    std::uint32_t start(std::string name, std::string path = {});
    // Starts a process with a chosen id; replaces a running process of that id (a reused id:
    // the start time changes).
    void start_with_pid(std::uint32_t pid, std::string name, std::string path = {});
    // The running process `pid` runs under `name` too (as a Windows program under wine may).
    void name_also(std::uint32_t pid, std::string name) { m_running.at(pid).other_names.push_back(std::move(name)); }
    // The process ends. Unknown ids are ignored.
    void stop(std::uint32_t pid);
    void stop_all();
    // Starts and refreshes at once: the process runs and is already in the table.
    std::uint32_t add(std::string name, std::string path = {});
    // Starts a process that `parent` started (as a fork or a new process of its own).
    std::uint32_t start_child(std::uint32_t parent, std::string name);
    // Makes `pid` a chain: the moment it is closed it has already started its successor, a
    // copy of itself that does the same, `links` times in all (-1: without end).
    void hand_on_when_closed(std::uint32_t pid, int links);
    // The process that started `pid`, 0 when none is known.
    std::uint32_t parent_of(std::uint32_t pid) const;

    bool running(std::uint32_t pid) const { return m_running.count(pid) != 0; }
    // The running process of that id, whether or not the table has seen it.
    std::optional<platform::ProcessInfo> find_running(std::uint32_t pid) const;
    std::vector<platform::ProcessInfo> running_processes() const;
    int refresh_all_count() const { return m_refresh_all_count; }
    std::vector<std::uint32_t> const& refreshed_one() const { return m_refreshed_one; }
    // Makes refresh_all keep what the table holds of a process while its id and name stay the
    // same, as a table that reads each process's details only once does: a program started
    // again under the same id keeps its old start time until the table forgets the id.
    void keep_known_processes(bool keep) { m_keep_known = keep; }
    std::vector<std::uint32_t> const& forgotten() const { return m_forgotten; }

    void refresh_all() override;
    void refresh_one(std::uint32_t pid) override;
    std::optional<platform::ProcessInfo> find(std::uint32_t pid) const override;
    // In order of process id.
    std::vector<platform::ProcessInfo> list() const override;
    void forget(std::uint32_t pid) override;
    // Finds the running processes that a process being closed started, that run its program
    // (as `same` judges) and that the table has not seen; never waits.
    std::unique_ptr<platform::SuccessorSearch> successor_search(platform::SameProgram const& same) override;

    // The closer's part: `pid` is closed (a chain hands on first).
    void close(std::uint32_t pid);

private:
    std::map<std::uint32_t, platform::ProcessInfo> m_running;
    std::map<std::uint32_t, platform::ProcessInfo> m_table;
    std::uint32_t m_next_pid { 1000 };
    std::uint64_t m_next_start { 1 };
    int m_refresh_all_count { 0 };
    std::vector<std::uint32_t> m_refreshed_one;
    bool m_keep_known { false };
    std::vector<std::uint32_t> m_forgotten;
    std::map<std::uint32_t, std::uint32_t> m_parents;
    std::map<std::uint32_t, int> m_hands_on; // pid -> successors still to come
};

// A closer for a FakeProcessTable: closing a process that runs with the start time given
// stops it (it leaves the table at the next refresh); every call is recorded.
class FakeProcessCloser : public platform::ProcessCloser {
public:
    explicit FakeProcessCloser(FakeProcessTable& table)
        : m_table(table)
    {
    }

    struct Call {
        std::uint32_t pid;
        std::uint64_t start_time;
        platform::CloseResult result;
    };

    // While set, every close is refused and nothing stops (a process that may not be closed).
    void refuse_all(bool refuse) { m_refuse = refuse; }
    std::vector<Call> const& calls() const { return m_calls; }
    std::vector<std::uint32_t> closed_pids() const; // pids of the calls that closed something

    platform::CloseResult close(std::uint32_t pid, std::uint64_t start_time) override;

private:
    FakeProcessTable& m_table;
    bool m_refuse { false };
    std::vector<Call> m_calls;
};

}
