#pragma once

// The only code that touches the disk for the rules' state: it names the data folder, loads
// guard.json at start and writes the whole state back. It keeps nothing between calls.

#include "core/model/records.h"
#include "core/result.h"
#include "platform/clock.h"

#include <filesystem>
#include <string_view>

namespace dorv {

// DORV_DATA_DIR as it stands when set (even empty); else $ProgramData/Dorv; else /var/lib/dorv.
// Reads the environment at each call.
std::filesystem::path data_dir();

std::filesystem::path data_file(std::filesystem::path const& folder, std::string_view name);

// The state in guard.json of data_dir(), or the default state when there is no usable file.
// A file that is there but cannot be read or parsed is moved aside to guard.json.bad-<ms>
// (never deleted, never overwritten), with one line on standard error, so that the next save
// does not destroy it. A missing file gives the defaults silently.
Saved load_store();
Saved load_store(std::filesystem::path const& dir, platform::Clock const& clock = platform::system_clock());

// Writes `saved` whole as guard.json of data_dir() (or of `dir`), creating the folder first.
// A failure is reported as one line on standard error and returned with the system's error
// text; the previous guard.json then stays as it was. The caller keeps `saved` from changing
// meanwhile (it holds the guard's save lock, see guard.h).
Status save_store(Saved const& saved);
Status save_store(std::filesystem::path const& dir, Saved const& saved);

}
