#include "platform/process_table.h"

#include "platform/linux/proc_files.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace dorv::platform {

namespace {

constexpr std::string_view k_deleted_suffix = " (deleted)";

// Reads one process through an open /proc folder. Nothing when it has gone away.
std::optional<ProcessInfo> read_process(int proc_fd, std::uint32_t pid)
{
    auto stat = proc::read_stat(proc_fd, pid);
    if (!stat)
        return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    info.start_time = stat->start_time;

    char link[24];
    auto end = std::to_chars(link, link + 12, pid).ptr;
    for (char c : std::string_view("/exe"))
        *end++ = c;
    *end = '\0';
    // Kernel threads, zombies and (without privilege) other users' processes have no
    // readable exe link; they go by their command name.
    char target[4096];
    ssize_t n = readlinkat(proc_fd, link, target, sizeof target);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
        std::string_view path(target, static_cast<std::size_t>(n));
        // A program file replaced or removed while it runs shows as "<path> (deleted)".
        if (path.size() > k_deleted_suffix.size() && path.ends_with(k_deleted_suffix))
            path.remove_suffix(k_deleted_suffix.size());
        info.path = std::string(path);
        auto slash = path.rfind('/');
        info.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    if (info.name.empty())
        info.name = std::move(stat->comm);
    return info;
}

class ProcFsTable final : public ProcessTable {
public:
    ProcFsTable()
        : m_proc_fd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~ProcFsTable() override
    {
        if (m_proc_fd >= 0)
            close(m_proc_fd);
    }
    ProcFsTable(ProcFsTable const&) = delete;
    ProcFsTable& operator=(ProcFsTable const&) = delete;

    void refresh_all() override
    {
        std::vector<ProcessInfo> fresh;
        fresh.reserve(m_processes.size() + 16);
        DIR* dir = opendir("/proc");
        if (dir == nullptr) {
            m_processes.clear();
            return;
        }
        int dir_fd = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            std::string_view name(entry->d_name);
            std::uint32_t pid = 0;
            auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec != std::errc() || ptr != name.data() + name.size() || pid == 0)
                continue;
            // A process that ended since the folder was listed is skipped.
            if (auto info = read_process(dir_fd, pid))
                fresh.push_back(std::move(*info));
        }
        closedir(dir);
        std::sort(fresh.begin(), fresh.end(), [](auto const& a, auto const& b) { return a.pid < b.pid; });
        m_processes = std::move(fresh);
    }

    void refresh_one(std::uint32_t pid) override
    {
        auto it = lower_bound(pid);
        bool present = it != m_processes.end() && it->pid == pid;
        auto info = m_proc_fd < 0 || pid == 0 ? std::nullopt : read_process(m_proc_fd, pid);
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

private:
    std::vector<ProcessInfo>::iterator lower_bound(std::uint32_t pid)
    {
        return std::lower_bound(m_processes.begin(), m_processes.end(), pid,
            [](ProcessInfo const& p, std::uint32_t id) { return p.pid < id; });
    }

    int m_proc_fd;
    std::vector<ProcessInfo> m_processes; // sorted by pid
};

}

std::unique_ptr<ProcessTable> make_process_table()
{
    return std::make_unique<ProcFsTable>();
}

}
