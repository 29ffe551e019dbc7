/*
 * Simulates processes for tests. start, stop and close change a running set directly, while a
 * separate table changes only through refresh_all, refresh_one and forget, so tests see stale
 * entries until they refresh. Start times come from a counter, which lets FakeProcessCloser tell a
 * reused id from the process it was asked to close. Parent links and hand-on chains let close
 * start a successor, and the successor search finds such children by scanning the running set.
 */
#include "tests/support/fake_process_table.h"

#include <set>

namespace dorv::test {

namespace {

// Holds the processes reported as closing. Each next() scans the running set for children of one
// of them that run the same program, as m_same judges from the parent's and child's names, and
// that the table has not seen. m_handed makes each child come back at most once. The time point is
// unused, so next never waits.
class FakeSuccessorSearch final : public platform::SuccessorSearch {
public:
    FakeSuccessorSearch(FakeProcessTable& table, platform::SameProgram same)
        : m_table(table)
        , m_same(std::move(same))
    {
    }
    void closing(platform::ProcessInfo const& process) override { m_closing.emplace(process.pid, process.name); }
    // A refused close brings no successor, so the pid is no longer watched.
    void refused(std::uint32_t pid) override { m_closing.erase(pid); }
    std::vector<platform::ProcessInfo> next(std::chrono::steady_clock::time_point) override
    {
        std::vector<platform::ProcessInfo> found;
        for (platform::ProcessInfo const& running : m_table.running_processes()) {
            auto parent = m_closing.find(m_table.parent_of(running.pid));
            if (parent != m_closing.end() && m_same(parent->second, running.name) && !m_handed.contains(running.pid)
                && !m_table.find(running.pid)) {
                m_handed.insert(running.pid);
                found.push_back(running);
            }
        }
        return found;
    }

private:
    FakeProcessTable& m_table;
    platform::SameProgram m_same;
    std::map<std::uint32_t, std::string> m_closing; // pid -> name
    std::set<std::uint32_t> m_handed;
};

}

// Skips ids that are still running. m_next_pid only grows, so an id freed by stop is not handed
// out again here. For example, with 1000 and 1001 running and the counter at 1000, this returns
// 1002 and leaves the counter at 1003.
std::uint32_t FakeProcessTable::start(std::string name, std::string path)
{
    while (m_running.count(m_next_pid) != 0)
        ++m_next_pid;
    std::uint32_t pid = m_next_pid++;
    start_with_pid(pid, std::move(name), std::move(path));
    return pid;
}

void FakeProcessTable::start_with_pid(std::uint32_t pid, std::string name, std::string path)
{
    platform::ProcessInfo info;
    info.pid = pid;
    // The default path is built from name before name is moved below.
    if (path.empty())
        path = "C:\\Games\\" + name;
    info.name = std::move(name);
    info.path = std::move(path);
    // Each start gets a larger start time, so starting again under a used id yields a different
    // one.
    info.start_time = m_next_start++;
    m_running[pid] = std::move(info);
}

void FakeProcessTable::stop(std::uint32_t pid)
{
    m_running.erase(pid);
}

std::uint32_t FakeProcessTable::start_child(std::uint32_t parent, std::string name)
{
    std::uint32_t pid = start(std::move(name));
    m_parents[pid] = parent;
    return pid;
}

void FakeProcessTable::hand_on_when_closed(std::uint32_t pid, int links) { m_hands_on[pid] = links; }

std::uint32_t FakeProcessTable::parent_of(std::uint32_t pid) const
{
    auto it = m_parents.find(pid);
    return it == m_parents.end() ? 0 : it->second;
}

// The successor starts while `pid` still runs, because its name is read from m_running. It starts
// as a child of `pid`, so a successor search finds it. A count of -1 passes on unchanged; any
// other count passes on one less. For example, hand_on_when_closed(p, 2) gives p a successor
// holding 1, that one a successor holding 0, and the last one closes with none.
void FakeProcessTable::close(std::uint32_t pid)
{
    auto chain = m_hands_on.find(pid);
    if (chain != m_hands_on.end() && chain->second != 0) {
        int const left = chain->second < 0 ? -1 : chain->second - 1;
        std::uint32_t next = start_child(pid, m_running.at(pid).name);
        m_hands_on[next] = left;
    }
    stop(pid);
}

std::unique_ptr<platform::SuccessorSearch> FakeProcessTable::successor_search(platform::SameProgram const& same)
{
    return std::make_unique<FakeSuccessorSearch>(*this, same);
}

void FakeProcessTable::stop_all()
{
    m_running.clear();
}

std::uint32_t FakeProcessTable::add(std::string name, std::string path)
{
    std::uint32_t pid = start(std::move(name), std::move(path));
    m_table[pid] = m_running[pid];
    return pid;
}

// Processes no longer running drop out of the table. With keep_known set, an entry whose id and
// name are unchanged keeps its old info, start time included.
void FakeProcessTable::refresh_all()
{
    ++m_refresh_all_count;
    std::map<std::uint32_t, platform::ProcessInfo> fresh = m_running;
    if (m_keep_known) {
        for (auto& [pid, info] : fresh) {
            auto known = m_table.find(pid);
            if (known != m_table.end() && known->second.name == info.name)
                info = known->second;
        }
    }
    m_table = std::move(fresh);
}

void FakeProcessTable::forget(std::uint32_t pid)
{
    m_forgotten.push_back(pid);
    m_table.erase(pid);
}

// Records the call, then mirrors one id: it is copied if running and removed if not.
void FakeProcessTable::refresh_one(std::uint32_t pid)
{
    m_refreshed_one.push_back(pid);
    auto it = m_running.find(pid);
    if (it == m_running.end())
        m_table.erase(pid);
    else
        m_table[pid] = it->second;
}

std::vector<platform::ProcessInfo> FakeProcessTable::running_processes() const
{
    std::vector<platform::ProcessInfo> out;
    for (auto const& [pid, info] : m_running)
        out.push_back(info);
    return out;
}

std::optional<platform::ProcessInfo> FakeProcessTable::find_running(std::uint32_t pid) const
{
    auto it = m_running.find(pid);
    if (it == m_running.end())
        return std::nullopt;
    return it->second;
}

std::optional<platform::ProcessInfo> FakeProcessTable::find(std::uint32_t pid) const
{
    auto it = m_table.find(pid);
    if (it == m_table.end())
        return std::nullopt;
    return it->second;
}

std::vector<platform::ProcessInfo> FakeProcessTable::list() const
{
    std::vector<platform::ProcessInfo> out;
    out.reserve(m_table.size());
    for (auto const& [pid, info] : m_table)
        out.push_back(info);
    return out;
}

std::vector<std::uint32_t> FakeProcessCloser::closed_pids() const
{
    std::vector<std::uint32_t> out;
    for (auto const& call : m_calls) {
        if (call.result == platform::CloseResult::Closed)
            out.push_back(call.pid);
    }
    return out;
}

// Gone is decided before refusal, so a missing process gives Gone even while refuse_all is set.
// Every call is appended to m_calls whatever its result.
platform::CloseResult FakeProcessCloser::close(std::uint32_t pid, std::uint64_t start_time)
{
    platform::CloseResult result;
    auto running = m_table.find_running(pid);
    if (!running) {
        result = platform::CloseResult::Gone;
    } else if (m_refuse || running->start_time != start_time) {
        // Another start time: the id was reused by a different process.
        result = platform::CloseResult::Refused;
    } else {
        m_table.close(pid);
        result = platform::CloseResult::Closed;
    }
    m_calls.push_back({ pid, start_time, result });
    return result;
}

}
