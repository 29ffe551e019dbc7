#include "tests/support/fake_process_table.h"

namespace dorv::test {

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
    if (path.empty())
        path = "C:\\Games\\" + name;
    info.name = std::move(name);
    info.path = std::move(path);
    info.start_time = m_next_start++;
    m_running[pid] = std::move(info);
}

void FakeProcessTable::stop(std::uint32_t pid)
{
    m_running.erase(pid);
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

void FakeProcessTable::refresh_one(std::uint32_t pid)
{
    m_refreshed_one.push_back(pid);
    auto it = m_running.find(pid);
    if (it == m_running.end())
        m_table.erase(pid);
    else
        m_table[pid] = it->second;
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
        m_table.stop(pid);
        result = platform::CloseResult::Closed;
    }
    m_calls.push_back({ pid, start_time, result });
    return result;
}

}
