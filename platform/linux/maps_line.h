#pragma once

// One line of /proc/PID/maps, "start-end perms offset major:minor inode   path", as the
// readers of a process's mappings take it apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace dorv::platform::proc {

struct MapsLine {
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    std::string_view perms;   // "r-xp": read, write, execute, then p (private) or s (shared)
    std::uint64_t offset { 0 }; // where in the file the mapping begins
    dev_t device { 0 };
    ino_t inode { 0 };        // 0: no file (anonymous memory, the stack, ...)
    std::string_view path;    // as written, without the " (deleted)" of a file replaced or
                              // removed since; empty when none

    // Mapped from a file, and a private copy that can be read: how a program's image is mapped.
    bool private_readable_file() const
    {
        return inode != 0 && path.starts_with('/') && perms.size() == 4 && perms[0] == 'r' && perms[3] == 'p';
    }
};

// Takes one whole line (without its line feed) apart; nothing when it is not one the kernel
// writes.
std::optional<MapsLine> parse_maps_line(std::string_view line);

// The file name at the end of a path as the maps write it.
std::string_view maps_file_name(std::string_view path);

// A program file replaced or removed while it runs shows as "<path> (deleted)".
void strip_deleted(std::string& path);

}
