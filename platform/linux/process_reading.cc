#include "platform/linux/process_reading.h"

#include "platform/linux/wine_program.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace dorv::platform::proc {

namespace {

constexpr std::string_view k_deleted_suffix = " (deleted)";

// A path is kept up to the longest Windows path (at most three bytes a UTF-16 unit); a program
// file deeper than that keeps its name alone (its path may be as long as its folders are deep).
constexpr std::size_t k_most_kept_path_bytes = 3 * k_windows_path_units;
// What is read of the maps at most to find a program file too deep for its link: the kernel
// maps it at exec, among the first mappings.
constexpr std::size_t k_most_maps_bytes = 1024 * 1024;

// "PID/exe", "PID/task/TID/maps", ...: a name relative to the open /proc.
class ProcName {
public:
    ProcName(std::uint32_t pid, std::uint32_t task, std::string_view leaf)
    {
        append_number(pid);
        if (task != 0) {
            append("/task/");
            append_number(task);
        }
        append("/");
        append(leaf);
    }
    char const* c_str() const { return m_text.c_str(); }

private:
    void append(std::string_view text) { m_text.append(text); }
    void append_number(std::uint32_t n)
    {
        char digits[12];
        auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        m_text.append(digits, end);
    }
    std::string m_text;
};

enum class Link { Read, Missing, Hidden, TooLong };

// Kernel threads and zombies have no exe link (Missing); without privilege another user's
// process hides it (Hidden); a path longer than a page cannot be handed back (TooLong).
Link read_link(int proc_fd, ProcName const& name, std::string& path)
{
    char target[4096];
    ssize_t n = readlinkat(proc_fd, name.c_str(), target, sizeof target);
    if (n < 0) {
        if (errno == EACCES || errno == EPERM)
            return Link::Hidden;
        return errno == ENAMETOOLONG ? Link::TooLong : Link::Missing;
    }
    if (n == 0)
        return Link::Missing;
    if (static_cast<std::size_t>(n) >= sizeof target)
        return Link::TooLong;
    path.assign(target, static_cast<std::size_t>(n));
    return Link::Read;
}

// A program file replaced or removed while it runs shows as "<path> (deleted)".
void strip_deleted(std::string& path)
{
    if (path.size() > k_deleted_suffix.size() && path.ends_with(k_deleted_suffix))
        path.resize(path.size() - k_deleted_suffix.size());
}

template<typename T>
bool parse_number(std::string_view text, T& value, int base)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The next field of a maps line, after the spaces before it.
std::string_view next_field(std::string_view& line)
{
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t end = line.find(' ');
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// The path of a maps line ("start-end perms offset major:minor inode   path") when it maps the
// file `device`/`inode`; the kernel writes a new line inside a name as "\012".
std::optional<std::string> mapped_path(std::string_view line, dev_t device, ino_t inode)
{
    for (int i = 0; i < 3; ++i)
        next_field(line);
    std::string_view dev = next_field(line);
    std::string_view ino = next_field(line);
    auto colon = dev.find(':');
    unsigned major_id = 0;
    unsigned minor_id = 0;
    std::uint64_t number = 0;
    if (colon == std::string_view::npos || !parse_number(dev.substr(0, colon), major_id, 16)
        || !parse_number(dev.substr(colon + 1), minor_id, 16) || !parse_number(ino, number, 10))
        return std::nullopt;
    if (makedev(major_id, minor_id) != device || number != inode)
        return std::nullopt;
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(start);
    std::string path = maps_path(line);
    strip_deleted(path);
    return path;
}

// A program file whose path is too long for its link is still mapped into the process (the
// kernel maps it at exec), and the maps name every mapped file in full. Nothing when the
// process has unmapped its own file or cannot be read.
std::optional<std::string> path_from_mappings(int proc_fd, std::uint32_t pid, std::uint32_t task, dev_t& device, ino_t& inode)
{
    struct stat file {};
    if (fstatat(proc_fd, ProcName(pid, task, "exe").c_str(), &file, 0) != 0)
        return std::nullopt;
    device = file.st_dev;
    inode = file.st_ino;
    int fd = openat(proc_fd, ProcName(pid, task, "maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> found;
    std::string text;
    std::size_t read_in_all = 0;
    char buffer[16384];
    while (!found && read_in_all < k_most_maps_bytes) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        read_in_all += static_cast<std::size_t>(n);
        text.append(buffer, static_cast<std::size_t>(n));
        std::size_t line_start = 0;
        std::size_t line_end;
        while (!found && (line_end = text.find('\n', line_start)) != std::string::npos) {
            found = mapped_path(std::string_view(text).substr(line_start, line_end - line_start), device, inode);
            line_start = line_end + 1;
        }
        text.erase(0, line_start);
    }
    close(fd);
    return found;
}

// The program file of one task: its path, or nothing.
std::optional<std::string> program_path(int proc_fd, std::uint32_t pid, std::uint32_t task, ProcessRead& entry)
{
    std::string path;
    switch (read_link(proc_fd, ProcName(pid, task, "exe"), path)) {
    case Link::Read:
        strip_deleted(path);
        entry.source = ExeSource::Link;
        return path;
    case Link::TooLong:
        if (auto mapped = path_from_mappings(proc_fd, pid, task, entry.exe_device, entry.exe_inode)) {
            entry.source = ExeSource::Mappings;
            return mapped;
        }
        return std::nullopt;
    case Link::Hidden:
        entry.hidden = true;
        return std::nullopt;
    case Link::Missing:
        return std::nullopt;
    }
    return std::nullopt;
}

// A program whose main thread has ended runs on in its other threads, which still name its file
// (and hold its arguments): `task` is the one that did.
std::optional<std::string> path_from_other_thread(int proc_fd, std::uint32_t pid, ProcessRead& entry, std::uint32_t& task)
{
    int fd = openat(proc_fd, ProcName(pid, 0, "task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return std::nullopt;
    }
    std::optional<std::string> path;
    while (dirent* d = readdir(dir)) {
        std::string_view name(d->d_name);
        if (!parse_number(name, task, 10) || task == pid)
            continue;
        if ((path = program_path(proc_fd, pid, task, entry)))
            break;
    }
    closedir(dir);
    return path;
}

}

std::optional<ProcessRead> read_process(int proc_fd, std::uint32_t pid, ino_t inode)
{
    auto stat = read_stat(proc_fd, pid);
    if (!stat || stat->ended())
        return std::nullopt;
    ProcessRead entry;
    entry.inode = inode;
    entry.parent = stat->parent;
    entry.info.pid = pid;
    entry.info.start_time = stat->start_time;
    entry.leader_gone = stat->state == 'Z';
    std::uint32_t task = 0;
    std::optional<std::string> path = entry.leader_gone ? path_from_other_thread(proc_fd, pid, entry, task)
                                                        : program_path(proc_fd, pid, 0, entry);
    if (path && !path->empty()) {
        entry.under_wine = is_wine_loader(*path);
        auto program = entry.under_wine ? read_windows_program(proc_fd, pid, task) : std::nullopt;
        if (entry.under_wine && entry.source == ExeSource::Link) {
            struct stat file {};
            if (fstatat(proc_fd, ProcName(pid, task, "exe").c_str(), &file, 0) == 0) {
                entry.exe_device = file.st_dev;
                entry.exe_inode = file.st_ino;
            }
        }
        if (program) {
            entry.image_named = program->from_image && entry.exe_inode != 0;
            entry.info.name = std::move(program->name);
            entry.info.path = std::move(program->path);
        } else {
            auto slash = path->rfind('/');
            entry.info.name = slash == std::string::npos ? *path : path->substr(slash + 1);
            entry.info.path = std::move(*path);
        }
        if (entry.info.path.size() > k_most_kept_path_bytes)
            entry.info.path.clear();
    } else {
        // Where no file can be named, the kernel keeps no other name than the command name.
        entry.source = ExeSource::Command;
        entry.info.name = std::move(stat->comm);
    }
    return entry;
}

bool program_unchanged(int proc_fd, ProcessRead const& entry)
{
    // A hidden link cannot show an exec, nor can a main thread that has ended: read afresh. So
    // is a Windows program under wine until its image names it: what names it until then lies
    // in memory it may write, and its image is yet to come.
    if (entry.hidden || entry.leader_gone || (entry.under_wine && !entry.image_named))
        return false;
    ProcName const exe(entry.info.pid, 0, "exe");
    // Named by its image: the name stays while the same loader runs (an exec is a new program).
    if (entry.under_wine) {
        struct stat file {};
        return fstatat(proc_fd, exe.c_str(), &file, 0) == 0 && file.st_dev == entry.exe_device
            && file.st_ino == entry.exe_inode;
    }
    std::string path;
    Link const link = read_link(proc_fd, exe, path);
    switch (entry.source) {
    case ExeSource::Link:
        strip_deleted(path);
        return link == Link::Read && path == entry.info.path;
    case ExeSource::Mappings: {
        struct stat file {};
        return link == Link::TooLong && fstatat(proc_fd, exe.c_str(), &file, 0) == 0 && file.st_dev == entry.exe_device
            && file.st_ino == entry.exe_inode;
    }
    case ExeSource::Command:
        // A process with no file may have had one mapped since (an exec); otherwise its
        // command name is all there is, and a rename is its own event.
        return link == Link::Missing;
    }
    return false;
}

}
