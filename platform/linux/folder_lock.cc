#include "platform/folder_lock.h"

#include "platform/files.h"
#include "platform/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace dorv::platform {

FolderLock::~FolderLock()
{
    if (held())
        ::close(static_cast<int>(m_handle));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, k_none))
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (held())
            ::close(static_cast<int>(m_handle));
        m_handle = std::exchange(other.m_handle, k_none);
    }
    return *this;
}

// flock: the lock belongs to the open file, so a second open of the same file (in another
// process, or another network or mount namespace seeing the same folder) is refused, and the
// kernel lets go when the last descriptor closes.
Result<FolderLock> lock_folder(std::filesystem::path const& folder, std::string_view lock_file)
{
    if (OsStatus made = create_folders(folder); !made)
        return Result<FolderLock>::failure(made.text());
    std::filesystem::path const file = folder / lock_file;
    int const fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return Result<FolderLock>::failure(os_error_text(errno));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FolderLock(fd);
        if (errno != EINTR)
            break;
    }
    int const code = errno;
    ::close(fd);
    return Result<FolderLock>::failure(os_error_text(code));
}

}
