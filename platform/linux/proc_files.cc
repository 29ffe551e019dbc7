/*
 * Reads the kernel's /proc files. read_small_file loads a file whole or up to a limit. parse_stat
 * and read_stat pick chosen numbered fields out of /proc/PID/stat. list_processes walks the
 * numeric entries of a /proc folder. The rest turn a maps path back into a name, open a pidfd and
 * find the boot time. read_stat and list_processes open through a given folder descriptor, so they
 * work on any folder laid out like /proc.
 */
#include "platform/linux/proc_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dorv::platform::proc {

bool read_small_file(int dir_fd, char const* path, std::string& out, std::size_t limit)
{
    int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    bool ok = true;
    // Each read asks for at most what is left under the limit, and the loop stops at the limit
    // even if the file goes on; the default SIZE_MAX reads to the end.
    while (out.size() < limit) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n < 0) {
            // An interrupted read is retried. Any other failure returns false, and out keeps
            // whatever was read before it.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

std::optional<StatFields> parse_stat(std::string_view text)
{
    // The first '(' and the last ')' bound the command name, which may itself hold parentheses:
    // "12 (a) b) S 1" gives comm "a) b".
    auto open = text.find('(');
    auto close_paren = text.rfind(')');
    if (open == std::string_view::npos || close_paren == std::string_view::npos || close_paren < open)
        return std::nullopt;
    StatFields fields;
    fields.comm = std::string(text.substr(open + 1, close_paren - open - 1));
    // After ")" come field 3 (state) onwards: the parent is field 4, the thread count field 20
    // and the start time field 22, which must be there; the layout's fields follow, as far as
    // the kernel writes them.
    constexpr std::array<int, 10> k_layout_fields { 26, 27, 28, 45, 46, 47, 48, 49, 50, 51 };
    constexpr std::array<int, 4> k_memory_fields { 10, 12, 23, 24 };
    std::string_view rest = text.substr(close_paren + 1);
    // The pid is field 1 and the name field 2, so the first token after ')' is counted as field 3.
    int field = 2;
    std::size_t layout = 0;
    std::size_t memory = 0;
    std::size_t i = 0;
    // Scanning stops once the last layout field (51) is stored, so the rest of the line is never
    // read.
    while (i < rest.size() && layout < k_layout_fields.size()) {
        while (i < rest.size() && rest[i] == ' ')
            ++i;
        if (i >= rest.size())
            break;
        std::size_t end = rest.find_first_of(" \n", i);
        if (end == std::string_view::npos)
            end = rest.size();
        ++field;
        std::string_view token = rest.substr(i, end - i);
        i = end;
        if (field == 3) {
            fields.state = token.size() == 1 ? token[0] : '?';
            continue;
        }
        bool const needed = field == 4 || field == 20 || field == 22;
        bool const in_memory = memory < k_memory_fields.size() && field == k_memory_fields[memory];
        // Fields arrive in rising order, so only the next wanted layout or memory index needs
        // comparing; layout and memory advance through their ascending tables.
        if (!needed && !in_memory && field != k_layout_fields[layout])
            continue;
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        bool const number = ec == std::errc() && ptr == token.data() + token.size();
        // Only the parent, the thread count and the start time must be numbers; a layout or memory
        // field that is not one is stored as 0.
        if (needed && !number)
            return std::nullopt;
        if (field == 4) {
            fields.parent = static_cast<std::uint32_t>(value);
        } else if (field == 20) {
            fields.threads = value;
        } else if (field == 22) {
            fields.start_time = value;
        } else if (in_memory) {
            fields.memory[memory++] = number ? value : 0;
        } else {
            fields.layout[layout++] = number ? value : 0;
        }
    }
    // A line cut short before field 22 lacks the start time, so it is rejected even though no
    // check above failed.
    if (field < 22)
        return std::nullopt;
    return fields;
}

std::optional<StatFields> read_stat(int proc_fd, std::uint32_t pid)
{
    // "/proc/" + up to 10 digits + "/stat" + NUL fits easily.
    char path[32];
    char* p = path;
    // With no folder descriptor the path is absolute; otherwise it is "PID/stat", relative to the
    // open folder.
    if (proc_fd < 0) {
        for (char c : std::string_view("/proc/"))
            *p++ = c;
    }
    // A uint32 needs at most 10 digits, ending by path+16 within the bound; "/stat" and the NUL
    // then fill at most 22 of the 32 bytes.
    p = std::to_chars(p, path + 17, pid).ptr;
    for (char c : std::string_view("/stat"))
        *p++ = c;
    *p = '\0';
    std::string text;
    if (!read_small_file(proc_fd < 0 ? AT_FDCWD : proc_fd, path, text))
        return std::nullopt;
    return parse_stat(text);
}

bool list_processes(int proc_fd, std::function<void(std::uint32_t pid, ino_t folder)> const& each)
{
    // A descriptor of its own each time (a duplicated one would share the read position).
    int fd = proc_fd < 0 ? -1 : openat(proc_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir owns fd, and closedir closes it; on failure fd is closed here.
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    while (dirent* d = readdir(dir)) {
        std::string_view name(d->d_name);
        std::uint32_t pid = 0;
        // Only wholly numeric, non-zero names count; ".", ".." and files such as "stat" fail
        // parse_number and are skipped.
        if (parse_number(name, pid) && pid != 0)
            each(pid, d->d_ino);
    }
    closedir(dir);
    return true;
}

std::string maps_path(std::string_view written)
{
    std::string path;
    path.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Only the exact four characters "\012" become a line feed; any other backslash is kept as
        // written, so "a\012b" becomes "a", a new line, then "b".
        if (written.substr(i, 4) == "\\012") {
            path += '\n';
            i += 3;
        } else {
            path += written[i];
        }
    }
    return path;
}

int open_pidfd(std::uint32_t pid)
{
    // 0 or an id beyond pid_t's range names no process, so it fails as ESRCH without a system
    // call.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        errno = ESRCH;
        return -1;
    }
    // Called through syscall() so that an older C library without the wrapper still builds.
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

std::optional<std::uint64_t> read_boot_time()
{
    std::string text;
    if (!read_small_file(AT_FDCWD, "/proc/stat", text))
        return std::nullopt;
    // The leading line feed matches the key only at the start of a line, not inside another line.
    constexpr std::string_view key = "\nbtime ";
    auto at = text.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    char const* begin = text.data() + at + key.size();
    char const* end = text.data() + text.size();
    std::uint64_t value = 0;
    // Digits are read up to the first non-digit; when none follow the key, nothing is returned.
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr == begin)
        return std::nullopt;
    return value;
}

}
