#include "platform/process_table.h"

#include "platform/common/successor_rounds.h"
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
    std::unique_ptr<SuccessorSearch> successor_search(SameProgram const& same) override;

    // Whether the table holds this process as the snapshot shows it (same id, parent and name:
    // a process still being started may show another name first).
    bool holds(Snapshot const& entry, std::string const& name) const
    {
        auto parent = m_parents.find(entry.pid);
        auto held = find(entry.pid);
        return parent != m_parents.end() && parent->second == entry.parent && held && held->name == name;
    }

    static ProcessInfo details(std::uint32_t pid, std::string name)
    {
        ProcessInfo info;
        info.pid = pid;
        info.name = std::move(name);
        read_details(info);
        return info;
    }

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
    std::vector<ProcessInfo>::iterator lower_bound(std::uint32_t pid)
    {
        return std::lower_bound(m_processes.begin(), m_processes.end(), pid,
            [](ProcessInfo const& p, std::uint32_t id) { return p.pid < id; });
    }

    std::vector<ProcessInfo> m_processes; // sorted by pid
    std::unordered_map<std::uint32_t, std::uint32_t> m_parents; // pid -> parent pid, as last seen
};

// What a program being closed starts meanwhile: every process a snapshot shows that the table
// does not hold and that runs a program being closed, whatever its parent, is a successor; one
// that runs another program is left alone, a child of a process being closed too. A snapshot
// can be taken as a successor is being made, so snapshots must find nothing for a while before
// the search ends.
class ToolhelpSuccessorSearch final : public SuccessorRounds {
public:
    ToolhelpSuccessorSearch(ToolhelpTable const& table, SameProgram same)
        : SuccessorRounds(std::move(same))
        , m_table(table)
    {
    }
    ~ToolhelpSuccessorSearch() override
    {
        for (auto& [pid, member] : m_members)
            drop_handle(member);
    }
    ToolhelpSuccessorSearch(ToolhelpSuccessorSearch const&) = delete;
    ToolhelpSuccessorSearch& operator=(ToolhelpSuccessorSearch const&) = delete;

    void closing(ProcessInfo const& process) override
    {
        Member& member = m_members[process.pid];
        drop_handle(member);
        member = Member { process.start_time };
        note_closing(process);
        if (m_handles >= MAXIMUM_WAIT_OBJECTS) {
            // Beyond the handles held: its creation time tells whether it is still there.
            member.ended = !still_there(process.pid, process.start_time);
            return;
        }
        // While the handle is open the id cannot pass to another process.
        HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.pid);
        if (handle == nullptr) {
            member.ended = GetLastError() == ERROR_INVALID_PARAMETER;
            return;
        }
        auto const created = win32::creation_time(handle);
        if (!created || *created != process.start_time || WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
            member.ended = true;
            CloseHandle(handle);
            return;
        }
        member.handle = handle;
        ++m_handles;
    }

    void refused(std::uint32_t pid) override
    {
        auto it = m_members.find(pid);
        if (it == m_members.end())
            return;
        drop_handle(it->second);
        m_members.erase(it);
    }

private:
    struct Member {
        std::uint64_t start_time { 0 };
        HANDLE handle { nullptr };
        bool ended { false };
    };

    // Whether process `pid` is still the one that started at `start_time`: an id that names
    // another process now, or none, is not.
    static bool still_there(std::uint32_t pid, std::uint64_t start_time)
    {
        return ToolhelpTable::details(pid, {}).start_time == start_time;
    }

    void drop_handle(Member& member)
    {
        if (member.handle != nullptr) {
            CloseHandle(member.handle);
            --m_handles;
        }
        member.handle = nullptr;
    }

    bool look_at_ends() override
    {
        bool all = true;
        for (auto& [pid, member] : m_members) {
            if (member.ended)
                continue;
            if (member.handle != nullptr) {
                if (WaitForSingleObject(member.handle, 0) == WAIT_OBJECT_0) {
                    drop_handle(member);
                    member.ended = true;
                }
            } else {
                member.ended = !still_there(pid, member.start_time);
            }
            all = all && member.ended;
        }
        return all;
    }

    // One snapshot: every process in it the table does not hold and that runs a program being
    // closed. One already handed out is judged again only under another start time (its id
    // passed to a new process).
    Look look() override
    {
        Look seen;
        for (Snapshot const& entry : take_snapshot()) {
            std::string name = win32::to_utf8(entry.exe);
            if (m_table.holds(entry, name) || !closes_program(name))
                continue;
            auto member = m_members.find(entry.pid);
            if (member != m_members.end() && !member->second.ended)
                continue;
            ProcessInfo info = ToolhelpTable::details(entry.pid, std::move(name));
            // Not open to questions yet (still being started) or any more (ended): another
            // look tells.
            if (info.start_time == 0) {
                seen.settled = false;
                continue;
            }
            if (member != m_members.end() && member->second.start_time == info.start_time)
                continue;
            m_members[info.pid] = Member { info.start_time };
            note_handed_out(info.pid);
            seen.found.push_back(std::move(info));
        }
        return seen;
    }

    bool looks_are_complete() const override { return false; }

    void wait(std::chrono::steady_clock::time_point deadline) override
    {
        std::vector<HANDLE> handles;
        for (auto& [pid, member] : m_members) {
            if (member.handle != nullptr && handles.size() < MAXIMUM_WAIT_OBJECTS)
                handles.push_back(member.handle);
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        DWORD const timeout = static_cast<DWORD>(std::clamp<long long>(left.count() + 1, 0, 2));
        if (handles.empty())
            Sleep(timeout);
        else
            (void)WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    }

    ToolhelpTable const& m_table;
    std::unordered_map<std::uint32_t, Member> m_members; // being closed, or started by one that is
    std::size_t m_handles { 0 };
};

std::unique_ptr<SuccessorSearch> ToolhelpTable::successor_search(SameProgram const& same)
{
    return std::make_unique<ToolhelpSuccessorSearch>(*this, same);
}

}

std::unique_ptr<ProcessTable> make_process_table()
{
    return std::make_unique<ToolhelpTable>();
}

}
