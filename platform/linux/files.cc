#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorv::platform {

namespace fs = std::filesystem;

namespace {

// The folder that holds `path`, as something open() accepts ("." for a bare file name).
fs::path folder_of(fs::path const& path)
{
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

OsStatus write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return OsStatus::from_errno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

OsStatus sync_folder(fs::path const& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return OsStatus::from_errno();
    OsStatus status;
    if (fsync(fd) != 0 && errno != EINVAL)
        status = OsStatus::from_errno();
    close(fd);
    return status;
}

// A failure of read_file. These codes there say the path names no regular file (a folder, a
// pipe or a device, or a file system that cannot be read this way): waiting changes nothing.
OsStatus read_failure(int code)
{
    bool const no_file = code == EINVAL || code == EISDIR || code == ENXIO || code == ENODEV;
    return no_file ? OsStatus::failure(code, OsErrorKind::NotAFile) : OsStatus::failure(code);
}

bool is_folder(fs::path const& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}

OsStatus create_folders(fs::path const& folder)
{
    fs::path target = folder.lexically_normal();
    if (target.has_relative_path() && !target.has_filename())
        target = target.parent_path(); // "a/b/" names "a/b"
    if (target.empty() || target == target.root_path() || is_folder(target))
        return {};
    if (mkdir(target.c_str(), 0700) == 0)
        return {};
    int code = errno;
    if (code == ENOENT) {
        // Make the missing parents first, then this level.
        if (auto parent = create_folders(target.parent_path()); !parent)
            return parent;
        if (mkdir(target.c_str(), 0700) == 0)
            return {};
        code = errno;
    }
    // Someone else may have made it meanwhile; a file of that name is still a failure.
    if (code == EEXIST && is_folder(target))
        return {};
    return OsStatus::failure(code);
}

FileRead read_file(fs::path const& path)
{
    FileRead result;
    // Non-blocking so that a pipe planted at the path cannot hang the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int code = errno;
        result.error = read_failure(code);
        result.outcome = result.error.kind() == OsErrorKind::NotFound ? FileRead::Outcome::Missing : FileRead::Outcome::Failed;
        return result;
    }
    // Only a regular file has an end; a device or a pipe could feed us forever.
    struct stat st {};
    bool stat_failed = fstat(fd, &st) != 0;
    if (stat_failed || !S_ISREG(st.st_mode)) {
        int code = stat_failed ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        result.outcome = FileRead::Outcome::Failed;
        result.error = read_failure(code);
        close(fd);
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.error = read_failure(OsStatus::from_errno().code());
            result.outcome = FileRead::Outcome::Failed;
            result.bytes.clear();
            close(fd);
            return result;
        }
        if (n == 0)
            break;
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    result.outcome = FileRead::Outcome::Read;
    return result;
}

OsStatus write_file_atomically(fs::path const& path, std::string_view bytes, Readers readers)
{
    fs::path temporary = path;
    temporary += ".new";
    mode_t const mode = readers == Readers::Everyone ? 0644 : 0600;
    // Never follow a link planted at the temporary name: the write must land in our folder.
    int fd = open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return OsStatus::from_errno();
    // The umask may have taken the others' read bit, and a file left over keeps its old mode.
    if (readers == Readers::Everyone)
        fchmod(fd, mode);
    OsStatus status = write_all(fd, bytes);
    // Without the flush a power cut after the rename can leave an empty or torn file.
    if (status && fsync(fd) != 0)
        status = OsStatus::from_errno();
    if (close(fd) != 0 && status && errno != EINTR)
        status = OsStatus::from_errno();
    if (!status)
        return status;
    if (rename(temporary.c_str(), path.c_str()) != 0)
        return OsStatus::from_errno();
    // The rename itself is only durable once the folder's entry is flushed.
    return sync_folder(folder_of(path));
}

OsStatus rename_aside(fs::path const& from, fs::path const& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int code = errno;
    if (code != EINVAL && code != ENOSYS)
        return OsStatus::failure(code);
    // A file system without the no-replace flag: a hard link fails on an existing target too.
    if (link(from.c_str(), to.c_str()) != 0)
        return OsStatus::from_errno();
    if (unlink(from.c_str()) != 0)
        return OsStatus::from_errno();
    return {};
}

}
