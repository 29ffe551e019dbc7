#pragma once

#include "platform/os_error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace dorv::platform {

// Creates a folder with every missing parent; the folders it creates are private to the
// owner. An existing folder is no failure; an existing file of that name is.
OsStatus create_folders(std::filesystem::path const& folder);

struct FileRead {
    enum class Outcome {
        Read,    // `bytes` holds the whole file
        Missing, // no such file (or a parent folder is missing or is a file)
        Failed,  // the file is there but could not be read; `error` says why (its kind
                 // NotAFile when the path names a folder, a pipe or a device)
    };
    Outcome outcome { Outcome::Missing };
    std::string bytes;
    OsStatus error;
};

// Reads a whole file.
FileRead read_file(std::filesystem::path const& path);

// Who may read a file written whole. On Windows a file takes its folder's access rules
// either way.
enum class Readers {
    Owner,    // owner-only: the guard's state
    Everyone, // configuration that other programs read (a systemd unit)
};

// Replaces `path` whole with `bytes`, so a reader sees either the old content or the new one,
// and the new one survives a power cut once this returns success. Writes `path` + ".new"
// (truncated if left over, never through a symbolic link, writable by the owner alone and
// readable as `readers` says), flushes it to the disk, renames it over `path` and flushes the
// folder. On failure `path` is untouched; the ".new" file may remain.
OsStatus write_file_atomically(std::filesystem::path const& path, std::string_view bytes, Readers readers = Readers::Owner);

// Moves `from` to `to` only if nothing is at `to` yet (else a failure of kind Exists), so
// setting a file aside never replaces another one.
OsStatus rename_aside(std::filesystem::path const& from, std::filesystem::path const& to);

}
