#include "platform/process_table.h"

#include "platform/win32/process_times.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <unordered_map>

namespace dorv::platform {

namespace {

struct Snapshot {
    std::uint32_t pid;
    std::uint32_t parent;
    std::wstring exe;
};

std::vector<Snapshot> take_snapshot()
{
    std::vector<Snapshot> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != 0)
            found.push_back({ entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile });
    }
    CloseHandle(snapshot);
    return found;
}

// The full path and creation time of one process: asked only for processes not seen before,
// since opening every process each second would cost far more than the snapshot itself.
void read_details(ProcessInfo& info)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.pid);
    if (process == nullptr)
        return;
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (QueryFullProcessImageNameW(process, 0, path, &size))
        info.path = win32::to_utf8(std::wstring_view(path, size));
    info.start_time = win32::creation_time(process).value_or(0);
    CloseHandle(process);
}

class ToolhelpTable final : public ProcessTable {
public:
    void refresh_all() override
    {
        std::unordered_map<std::uint32_t, ProcessInfo> previous;
        previous.reserve(m_processes.size());
        for (auto& process : m_processes)
            previous.emplace(process.pid, std::move(process));

        std::vector<ProcessInfo> fresh;
        std::unordered_map<std::uint32_t, std::uint32_t> parents;
        auto snapshot = take_snapshot();
        fresh.reserve(snapshot.size());
        parents.reserve(snapshot.size());
        for (Snapshot const& entry : snapshot) {
            std::string name = win32::to_utf8(entry.exe);
            auto known = previous.find(entry.pid);
            auto known_parent = m_parents.find(entry.pid);
            // Same id, exe name and parent: taken for the same process as before. The same
            // launcher may start the same program again under the same id; the closer then
            // refuses the stale start time, and the watch loop has the table forget the id.
            if (known != previous.end() && known->second.name == name && known_parent != m_parents.end()
                && known_parent->second == entry.parent) {
                fresh.push_back(std::move(known->second));
            } else {
                fresh.push_back(details(entry.pid, std::move(name)));
            }
            parents.emplace(entry.pid, entry.parent);
        }
        std::sort(fresh.begin(), fresh.end(), [](auto const& a, auto const& b) { return a.pid < b.pid; });
        m_processes = std::move(fresh);
        m_parents = std::move(parents);
    }

    void refresh_one(std::uint32_t pid) override
    {
        auto it = lower_bound(pid);
        bool const present = it != m_processes.end() && it->pid == pid;
        std::optional<ProcessInfo> info;
        if (pid != 0) {
            for (Snapshot const& entry : take_snapshot()) {
                if (entry.pid == pid) {
                    info = details(pid, win32::to_utf8(entry.exe));
                    m_parents[pid] = entry.parent;
                    break;
                }
            }
        }
        if (!info)
            m_parents.erase(pid);
        if (info && present)
            *it = std::move(*info);
        else if (info)
            m_processes.insert(it, std::move(*info));
        else if (present)
            m_processes.erase(it);
    }

    std::optional<ProcessInfo> find(std::uint32_t pid) const override
    {
        auto it = std::lower_bound(m_processes.begin(), m_processes.end(), pid,
            [](ProcessInfo const& p, std::uint32_t id) { return p.pid < id; });
        if (it == m_processes.end() || it->pid != pid)
            return std::nullopt;
        return *it;
    }

    std::vector<ProcessInfo> list() const override { return m_processes; }

    void forget(std::uint32_t pid) override
    {
        auto it = lower_bound(pid);
        if (it != m_processes.end() && it->pid == pid)
            m_processes.erase(it);
        m_parents.erase(pid);
    }

private:
    static ProcessInfo details(std::uint32_t pid, std::string name)
    {
        ProcessInfo info;
        info.pid = pid;
        info.name = std::move(name);
        read_details(info);
        return info;
    }

    std::vector<ProcessInfo>::iterator lower_bound(std::uint32_t pid)
    {
        return std::lower_bound(m_processes.begin(), m_processes.end(), pid,
            [](ProcessInfo const& p, std::uint32_t id) { return p.pid < id; });
    }

    std::vector<ProcessInfo> m_processes; // sorted by pid
    std::unordered_map<std::uint32_t, std::uint32_t> m_parents; // pid -> parent pid, as last seen
};

}

std::unique_ptr<ProcessTable> make_process_table()
{
    return std::make_unique<ToolhelpTable>();
}

}
