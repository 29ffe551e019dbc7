#include "platform/folder_lock.h"

#include "platform/files.h"
#include "platform/os_error.h"

#include <windows.h>

#include <utility>

namespace dorv::platform {

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}

FolderLock::~FolderLock()
{
    if (held())
        CloseHandle(handle_of(m_handle));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, k_none))
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (held())
            CloseHandle(handle_of(m_handle));
        m_handle = std::exchange(other.m_handle, k_none);
    }
    return *this;
}

// The file open without sharing is the lock: every other open of it fails with a sharing
// violation until the handle closes, which the system does when the process ends.
Result<FolderLock> lock_folder(std::filesystem::path const& folder, std::string_view lock_file)
{
    if (OsStatus made = create_folders(folder); !made)
        return Result<FolderLock>::failure(made.text());
    std::filesystem::path const file = folder / std::filesystem::path(lock_file);
    HANDLE const handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Result<FolderLock>::failure(os_error_text(static_cast<int>(GetLastError())));
    return FolderLock(reinterpret_cast<std::intptr_t>(handle));
}

}
