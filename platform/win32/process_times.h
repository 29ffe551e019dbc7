#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace dorv::platform::win32 {

// A process's creation time in 100 ns steps since 1601: what tells a process from a later one
// that got the same id.
inline std::optional<std::uint64_t> creation_time(HANDLE process)
{
    FILETIME created {};
    FILETIME exited {};
    FILETIME kernel {};
    FILETIME user {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

}
