#include "platform/linux/process_reading.h"

#include "platform/linux/maps_line.h"
#include "platform/linux/wine_program.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace dorv::platform::proc {

namespace {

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

// The path of a maps line when it maps the file `device`/`inode`; the kernel writes a new line
// inside a name as "\012".
std::optional<std::string> mapped_path(std::string_view line, dev_t device, ino_t inode)
{
    auto const mapping = parse_maps_line(line);
    if (!mapping || mapping->device != device || mapping->inode != inode || mapping->path.empty())
        return std::nullopt;
    return maps_path(mapping->path);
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

// Reads a file of /proc in pieces, handing each to `take` (which says whether to read on);
// the bytes read.
template<typename Take>
std::size_t read_pieces(int proc_fd, ProcName const& name, Take const& take)
{
    int const fd = openat(proc_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t read_in_all = 0;
    char buffer[16384];
    for (;;) {
        ssize_t const n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        read_in_all += static_cast<std::size_t>(n);
        if (!take(std::string_view(buffer, static_cast<std::size_t>(n))))
            break;
    }
    close(fd);
    return read_in_all;
}

// The longest maps line the search of a wine process's maps looks at: one naming a file
// further down than wine could open names none of its programs.
constexpr std::size_t k_most_image_line_bytes = 2 * k_most_program_path_bytes;

// Reads what the arguments of process `pid` (as its thread `task` shows them) name, reading no
// more than `most` bytes; false when they are longer than that. The bytes read are counted.
bool read_named(int proc_fd, std::uint32_t pid, WineState& wine, std::size_t most, std::size_t& cost)
{
    wine.named.reset();
    int const fd = openat(proc_fd, ProcName(pid, wine.task, "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    auto const arguments = read_arguments(
        [fd, &cost](char* buffer, std::size_t size) -> long {
            for (;;) {
                ssize_t const n = read(fd, buffer, size);
                if (n >= 0 || errno != EINTR) {
                    cost += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
                    return static_cast<long>(n);
                }
            }
        },
        most);
    close(fd);
    if (!arguments)
        return false;
    wine.named = windows_program(*arguments);
    return true;
}

// Names a process of wine's loader: by what was found of its programs, else by its loader.
void name_wine_process(ProcessRead& entry, std::optional<WineNames> names)
{
    WineState& wine = *entry.wine;
    wine.settled = names && names->settled;
    entry.info.other_names.clear();
    if (names) {
        entry.info.name = std::move(names->main.name);
        entry.info.path = std::move(names->main.path);
        entry.info.other_names = std::move(names->others);
    } else {
        entry.info.name = std::string(maps_file_name(wine.loader));
        entry.info.path = wine.loader;
    }
    if (entry.info.path.size() > k_most_kept_path_bytes)
        entry.info.path.clear();
}

bool same_file(int proc_fd, ProcName const& exe, dev_t device, ino_t inode)
{
    struct stat file {};
    return inode != 0 && fstatat(proc_fd, exe.c_str(), &file, 0) == 0 && file.st_dev == device && file.st_ino == inode;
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
    if (!path || path->empty()) {
        // Where no file can be named, the kernel keeps no other name than the command name.
        entry.source = ExeSource::Command;
        entry.info.name = std::move(stat->comm);
        return entry;
    }
    if (!is_wine_loader(*path)) {
        auto slash = path->rfind('/');
        entry.info.name = slash == std::string::npos ? *path : path->substr(slash + 1);
        entry.info.path = std::move(*path);
        if (entry.info.path.size() > k_most_kept_path_bytes)
            entry.info.path.clear();
        return entry;
    }
    if (entry.source == ExeSource::Link) {
        struct stat file {};
        if (fstatat(proc_fd, ProcName(pid, task, "exe").c_str(), &file, 0) == 0) {
            entry.exe_device = file.st_dev;
            entry.exe_inode = file.st_ino;
        }
    }
    entry.wine = std::make_unique<WineState>();
    entry.wine->task = task;
    entry.wine->loader = std::move(*path);
    entry.wine->layout = stat->layout;
    std::size_t read_at_once = 0;
    entry.wine->arguments_read = read_named(proc_fd, pid, *entry.wine, k_arguments_read_at_once, read_at_once);
    name_wine_process(entry, ImageSearch(entry.wine->named, std::nullopt).names());
    return entry;
}

std::size_t look_at_wine_program(int proc_fd, ProcessRead& entry)
{
    if (!entry.wine)
        return 0;
    WineState& wine = *entry.wine;
    std::uint32_t const pid = entry.info.pid;
    std::size_t cost = 0;
    if (!wine.arguments_read)
        wine.arguments_read = read_named(proc_fd, pid, wine, k_most_arguments_bytes, cost);
    if (!wine.environment_read) {
        ReservedImage reserved;
        cost += read_pieces(proc_fd, ProcName(pid, wine.task, "environ"), [&](std::string_view piece) {
            reserved.take(piece);
            return !reserved.found();
        });
        wine.reserved = reserved.base();
        wine.environment_read = true;
    }
    ImageSearch search(wine.named, wine.reserved);
    std::string line;
    bool overlong = false;
    bool searching = true;
    cost += read_pieces(proc_fd, ProcName(pid, wine.task, "maps"), [&](std::string_view piece) {
        while (searching && !piece.empty()) {
            auto const end = piece.find('\n');
            std::string_view const part = piece.substr(0, end);
            if (line.size() + part.size() > k_most_image_line_bytes)
                overlong = true;
            else
                line.append(part);
            if (end == std::string_view::npos)
                return true;
            piece.remove_prefix(end + 1);
            if (!overlong)
                searching = search.take(line);
            line.clear();
            overlong = false;
        }
        return searching;
    });
    ++wine.looks;
    name_wine_process(entry, search.names());
    return cost;
}

bool program_unchanged(int proc_fd, ProcessRead const& entry, std::optional<StatFields>* stat_read)
{
    if (entry.hidden)
        return false;
    // Under wine the names come from memory the process lays out anew when it runs another
    // program: the same loader file, and the same threads or layout, are the same program.
    if (entry.wine) {
        auto stat = read_stat(proc_fd, entry.info.pid);
        if (stat_read != nullptr)
            *stat_read = stat;
        if (!stat || stat->ended() || stat->start_time != entry.info.start_time || (stat->state == 'Z') != entry.leader_gone)
            return false;
        // Any exec lays the memory out anew, whatever file it runs; where the layout can't be
        // seen (a main thread that ended has none to show), the loader's file must be the same.
        bool const laid_out = std::any_of(stat->layout.begin(), stat->layout.end(), [](std::uint64_t at) { return at != 0; });
        if (laid_out && !entry.leader_gone)
            return stat->layout == entry.wine->layout;
        ProcName const exe(entry.info.pid, entry.wine->task, "exe");
        return same_file(proc_fd, exe, entry.exe_device, entry.exe_inode) && stat->layout == entry.wine->layout;
    }
    // A main thread that has ended can't show an exec: read afresh.
    if (entry.leader_gone)
        return false;
    ProcName const exe(entry.info.pid, 0, "exe");
    std::string path;
    Link const link = read_link(proc_fd, exe, path);
    switch (entry.source) {
    case ExeSource::Link:
        strip_deleted(path);
        return link == Link::Read && path == entry.info.path;
    case ExeSource::Mappings:
        return link == Link::TooLong && same_file(proc_fd, exe, entry.exe_device, entry.exe_inode);
    case ExeSource::Command:
        // A process with no file may have had one mapped since (an exec); otherwise its
        // command name is all there is, and a rename is its own event.
        return link == Link::Missing;
    }
    return false;
}

}
