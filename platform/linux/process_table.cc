#include "platform/process_table.h"

#include "platform/linux/proc_files.h"
#include "platform/linux/process_events.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace dorv::platform {

namespace {

constexpr std::string_view k_deleted_suffix = " (deleted)";

// What reading a process's exe link gave.
struct ExeLink {
    enum class State { Read, Missing, Hidden };
    State state { State::Missing };
    std::string_view path; // Read only; points into the caller's buffer
};

// Kernel threads and zombies have no exe link (Missing); without privilege another user's
// process hides it (Hidden).
ExeLink read_exe_link(int proc_fd, std::uint32_t pid, char (&target)[4096])
{
    char link[24];
    auto end = std::to_chars(link, link + 12, pid).ptr;
    for (char c : std::string_view("/exe"))
        *end++ = c;
    *end = '\0';
    ssize_t n = readlinkat(proc_fd, link, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        return { n < 0 && (errno == EACCES || errno == EPERM) ? ExeLink::State::Hidden : ExeLink::State::Missing, {} };
    std::string_view path(target, static_cast<std::size_t>(n));
    // A program file replaced or removed while it runs shows as "<path> (deleted)".
    if (path.size() > k_deleted_suffix.size() && path.ends_with(k_deleted_suffix))
        path.remove_suffix(k_deleted_suffix.size());
    return { ExeLink::State::Read, path };
}

// One process as the table keeps it: what the list shows, plus what tells a later pass
// whether this is still the same program in the same process.
struct Entry {
    ProcessInfo info;
    ino_t inode { 0 };         // of /proc/PID: a reused id gets a new one; 0 when unknown
    ExeLink::State link { ExeLink::State::Missing };
};

// Reads one process whole. Nothing when it has gone away. The start time is read here, when
// the process is first seen (or changed), so that the closer later compares against the
// process this table reported and never against whatever holds the id by then.
std::optional<Entry> read_process(int proc_fd, std::uint32_t pid, ino_t inode)
{
    auto stat = proc::read_stat(proc_fd, pid);
    if (!stat)
        return std::nullopt;
    Entry entry;
    entry.inode = inode;
    entry.info.pid = pid;
    entry.info.start_time = stat->start_time;
    char target[4096];
    ExeLink exe = read_exe_link(proc_fd, pid, target);
    entry.link = exe.state;
    if (exe.state == ExeLink::State::Read) {
        entry.info.path = std::string(exe.path);
        auto slash = exe.path.rfind('/');
        entry.info.name = std::string(slash == std::string_view::npos ? exe.path : exe.path.substr(slash + 1));
    }
    if (entry.info.name.empty())
        entry.info.name = std::move(stat->comm);
    return entry;
}

// Whether a kept entry still describes the process, judged from its exe link alone.
bool link_unchanged(int proc_fd, Entry const& entry)
{
    // A hidden link cannot show an exec; only the command name in stat can.
    if (entry.link == ExeLink::State::Hidden)
        return false;
    char target[4096];
    ExeLink exe = read_exe_link(proc_fd, entry.info.pid, target);
    if (exe.state != entry.link)
        return false;
    return exe.state != ExeLink::State::Read || exe.path == entry.info.path;
}

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(proc::KernelEvents events)
        : m_proc_fd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (events == proc::KernelEvents::Use)
            m_events.emplace();
    }
    ~ProcFsTable() override
    {
        if (m_proc_fd >= 0)
            close(m_proc_fd);
    }
    ProcFsTable(ProcFsTable const&) = delete;
    ProcFsTable& operator=(ProcFsTable const&) = delete;

    // Lists /proc and reads again only what may have changed: a process not seen before, a
    // reused id (its /proc folder is a new one), and one the kernel's events name as started,
    // exec'd, renamed or ended. Without a complete account of events, each kept process's exe
    // link is compared with what was seen instead. The listing itself stays: a reaped process
    // may leave before the kernel reports its exit.
    void refresh_all() override
    {
        m_changes.clear();
        bool const complete = m_events && m_events->drain(m_changes);
        list_all(complete);
    }

    void refresh_one(std::uint32_t pid) override
    {
        auto it = lower_bound(pid);
        bool present = it != m_entries.end() && it->info.pid == pid;
        // The folder's inode is left unknown: the next full refresh reads this process again.
        auto entry = m_proc_fd < 0 || pid == 0 ? std::nullopt : read_process(m_proc_fd, pid, 0);
        if (entry && present)
            *it = std::move(*entry);
        else if (entry)
            m_entries.insert(it, std::move(*entry));
        else if (present)
            m_entries.erase(it);
    }

    std::optional<ProcessInfo> find(std::uint32_t pid) const override
    {
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), pid,
            [](Entry const& e, std::uint32_t id) { return e.info.pid < id; });
        if (it == m_entries.end() || it->info.pid != pid)
            return std::nullopt;
        return it->info;
    }

    void forget(std::uint32_t pid) override
    {
        auto it = lower_bound(pid);
        if (it != m_entries.end() && it->info.pid == pid)
            m_entries.erase(it);
    }

    std::vector<ProcessInfo> list() const override
    {
        std::vector<ProcessInfo> all;
        all.reserve(m_entries.size());
        for (Entry const& e : m_entries)
            all.push_back(e.info);
        return all;
    }

private:
    static bool by_pid(Entry const& a, Entry const& b) { return a.info.pid < b.info.pid; }

    void list_all(bool events_complete)
    {
        m_pids.clear();
        for (proc::ProcessChange const& c : m_changes)
            m_pids.push_back(c.pid);
        std::sort(m_pids.begin(), m_pids.end());

        DIR* dir = open_listing();
        if (dir == nullptr) {
            m_entries.clear();
            return;
        }
        std::vector<Entry> fresh;
        fresh.reserve(m_entries.size() + 16);
        auto old = m_entries.begin();
        while (dirent* d = readdir(dir)) {
            std::string_view name(d->d_name);
            std::uint32_t pid = 0;
            auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec != std::errc() || ptr != name.data() + name.size() || pid == 0)
                continue;
            // /proc lists processes by rising id, so the old entries are walked alongside.
            if (old != m_entries.end() && old->info.pid > pid)
                old = lower_bound(pid);
            while (old != m_entries.end() && old->info.pid < pid)
                ++old;
            bool const known = old != m_entries.end() && old->info.pid == pid && old->inode == d->d_ino
                && old->inode != 0 && !std::binary_search(m_pids.begin(), m_pids.end(), pid);
            if (known && (events_complete || link_unchanged(m_proc_fd, *old))) {
                fresh.push_back(std::move(*old));
                continue;
            }
            // A process that ended since the folder was listed is skipped.
            if (auto entry = read_process(m_proc_fd, pid, d->d_ino))
                fresh.push_back(std::move(*entry));
        }
        closedir(dir);
        if (!std::is_sorted(fresh.begin(), fresh.end(), by_pid))
            std::sort(fresh.begin(), fresh.end(), by_pid);
        m_entries = std::move(fresh);
    }

    std::vector<Entry>::iterator lower_bound(std::uint32_t pid)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), pid,
            [](Entry const& e, std::uint32_t id) { return e.info.pid < id; });
    }

    // A listing of its own each pass (a duplicated descriptor would share the read position).
    DIR* open_listing() const
    {
        int fd = m_proc_fd < 0 ? -1 : openat(m_proc_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        DIR* dir = fdopendir(fd);
        if (dir == nullptr)
            close(fd);
        return dir;
    }

    int m_proc_fd;
    std::optional<proc::ProcessEvents> m_events;
    std::vector<proc::ProcessChange> m_changes; // this pass's events
    std::vector<std::uint32_t> m_pids;          // their ids, sorted
    std::vector<Entry> m_entries; // sorted by pid
};

}

std::unique_ptr<ProcessTable> proc::make_proc_table(KernelEvents events)
{
    return std::make_unique<ProcFsTable>(events);
}

std::unique_ptr<ProcessTable> make_process_table()
{
    return proc::make_proc_table(proc::KernelEvents::Use);
}

}
