#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace dorv::platform {

// A folder held by one holder alone, through a lock file in it, for as long as the object
// lives (the guard keeps it for the life of the process; the system lets go when the process
// ends, however it ends). Move-only.
class FolderLock {
public:
    FolderLock() = default; // holds nothing
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(FolderLock const&) = delete;
    FolderLock& operator=(FolderLock const&) = delete;

    bool held() const { return m_handle != k_none; }

private:
    friend Result<FolderLock> lock_folder(std::filesystem::path const& folder, std::string_view lock_file);
    static constexpr std::intptr_t k_none = -1;
    explicit FolderLock(std::intptr_t handle)
        : m_handle(handle)
    {
    }
    std::intptr_t m_handle { k_none }; // a descriptor on POSIX, a HANDLE on Windows
};

// Takes `folder` for this holder: creates the folder (as create_folders does) and the file
// `lock_file` in it when they are missing, and locks that file exclusively, without waiting.
// Fails with the system's error text when another holder, in this process or any other, has
// it, or the file cannot be made or opened. Touches nothing else in the folder.
Result<FolderLock> lock_folder(std::filesystem::path const& folder, std::string_view lock_file);

}
