#include "platform/process_table.h"

#include "platform/common/successor_rounds.h"
#include "platform/win32/process_times.h"
#include "platform/win32/short_names.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <climits>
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

// What the snapshot does not tell of one process: asked only for processes not seen before,
// since opening every process each second would cost far more than the snapshot itself.
struct Details {
    std::wstring image;             // full path of its program file, empty when unknown
    std::uint64_t start_time { 0 }; // 0 when it can't be asked (being started, or ended)
};

Details read_details(std::uint32_t pid)
{
    Details details;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return details;
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (QueryFullProcessImageNameW(process, 0, path, &size))
        details.image.assign(path, size);
    details.start_time = win32::creation_time(process).value_or(0);
    CloseHandle(process);
    return details;
}

bool same_ignoring_case(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && a.size() <= INT_MAX
        && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The process `pid` that the snapshot lists as `listed`, named by its image's long file name
// where `listed` can be a short form (the rules know programs by their own names) and the image
// path ends in it: one look-up in the image's folder, paid once per process by the callers.
ProcessInfo describe(std::uint32_t pid, std::wstring_view listed, Details const& details)
{
    ProcessInfo info;
    info.pid = pid;
    info.name = win32::to_utf8(listed);
    info.path = win32::to_utf8(details.image);
    info.start_time = details.start_time;
    if (!win32::can_be_short_name(listed))
        return info;
    std::wstring_view const image = details.image;
    auto const slash = image.find_last_of(L"\\/");
    if (slash == std::wstring_view::npos || !same_ignoring_case(image.substr(slash + 1), listed))
        return info;
    if (auto long_name = win32::long_file_name(image)) {
        info.name = win32::to_utf8(*long_name);
        info.path = win32::to_utf8(image.substr(0, slash + 1)) + info.name;
    }
    return info;
}

class ToolhelpTable final : public ProcessTable {
public:
    std::unique_ptr<SuccessorSearch> successor_search(SameProgram const& same) override;

    // Whether the table holds this process as the snapshot shows it (same id, parent and name:
    // a process still being started may show another name first).
    bool holds(Snapshot const& entry) const
    {
        auto seen = m_seen.find(entry.pid);
        return seen != m_seen.end() && seen->second.parent == entry.parent && seen->second.listed == entry.exe;
    }

    static ProcessInfo details(std::uint32_t pid, std::wstring_view listed) { return describe(pid, listed, read_details(pid)); }

    void refresh_all() override
    {
        std::unordered_map<std::uint32_t, ProcessInfo> previous;
        previous.reserve(m_processes.size());
        for (auto& process : m_processes)
            previous.emplace(process.pid, std::move(process));

        std::vector<ProcessInfo> fresh;
        std::unordered_map<std::uint32_t, Seen> seen;
        auto snapshot = take_snapshot();
        fresh.reserve(snapshot.size());
        seen.reserve(snapshot.size());
        for (Snapshot& entry : snapshot) {
            auto known = previous.find(entry.pid);
            // Same id, listed exe name and parent: taken for the same process as before. The
            // same launcher may start the same program again under the same id; the closer
            // then refuses the stale start time, and the watch loop has the table forget the id.
            if (known != previous.end() && holds(entry))
                fresh.push_back(std::move(known->second));
            else
                fresh.push_back(details(entry.pid, entry.exe));
            seen.emplace(entry.pid, Seen { entry.parent, std::move(entry.exe) });
        }
        std::sort(fresh.begin(), fresh.end(), [](auto const& a, auto const& b) { return a.pid < b.pid; });
        m_processes = std::move(fresh);
        m_seen = std::move(seen);
    }

    void refresh_one(std::uint32_t pid) override
    {
        auto it = lower_bound(pid);
        bool const present = it != m_processes.end() && it->pid == pid;
        std::optional<ProcessInfo> info;
        if (pid != 0) {
            for (Snapshot& entry : take_snapshot()) {
                if (entry.pid == pid) {
                    info = details(pid, entry.exe);
                    m_seen[pid] = Seen { entry.parent, std::move(entry.exe) };
                    break;
                }
            }
        }
        if (!info)
            m_seen.erase(pid);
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
        m_seen.erase(pid);
    }

private:
    std::vector<ProcessInfo>::iterator lower_bound(std::uint32_t pid)
    {
        return std::lower_bound(m_processes.begin(), m_processes.end(), pid,
            [](ProcessInfo const& p, std::uint32_t id) { return p.pid < id; });
    }

    // How the snapshot listed a process the table holds: its name there may be a short form of
    // the one the table keeps, and tells a process from another under its id without asking.
    struct Seen {
        std::uint32_t parent;
        std::wstring listed;
    };

    std::vector<ProcessInfo> m_processes; // sorted by pid
    std::unordered_map<std::uint32_t, Seen> m_seen; // as last listed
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
    static bool still_there(std::uint32_t pid, std::uint64_t start_time) { return read_details(pid).start_time == start_time; }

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
            bool const maybe_short = win32::can_be_short_name(entry.exe);
            if (m_table.holds(entry) || (!maybe_short && !closes_program(win32::to_utf8(entry.exe))))
                continue;
            auto member = m_members.find(entry.pid);
            if (member != m_members.end() && !member->second.ended)
                continue;
            ProcessInfo info = maybe_short ? named_by_long_name(entry) : ToolhelpTable::details(entry.pid, entry.exe);
            // Not open to questions yet (still being started) or any more (ended): another
            // look tells.
            if (info.start_time == 0) {
                seen.settled = false;
                continue;
            }
            if (!closes_program(info.name))
                continue;
            if (member != m_members.end() && member->second.start_time == info.start_time)
                continue;
            m_members[info.pid] = Member { info.start_time };
            note_handed_out(info.pid);
            seen.found.push_back(std::move(info));
        }
        return seen;
    }

    bool looks_are_complete() const override { return false; }

    // A process listed by what can be a short name, named as the table would name it: the
    // look-up of its long name is made once per process, not at every look.
    ProcessInfo named_by_long_name(Snapshot const& entry)
    {
        Details const details = read_details(entry.pid);
        auto known = m_long_named.find(entry.pid);
        if (known != m_long_named.end() && known->second.listed == entry.exe && known->second.info.start_time == details.start_time
            && details.start_time != 0)
            return known->second.info;
        ProcessInfo info = describe(entry.pid, entry.exe, details);
        if (details.start_time != 0)
            m_long_named[entry.pid] = LongNamed { entry.exe, info };
        return info;
    }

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

    struct LongNamed {
        std::wstring listed;
        ProcessInfo info;
    };

    ToolhelpTable const& m_table;
    std::unordered_map<std::uint32_t, Member> m_members; // being closed, or started by one that is
    std::unordered_map<std::uint32_t, LongNamed> m_long_named; // named by a look-up, by id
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
