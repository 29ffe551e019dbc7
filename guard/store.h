#pragma once

// The only code that touches the disk for the rules' state: it names the data folder, loads
// guard.json at start and writes the whole state back.
//
// Nothing recoverable is ever destroyed: a state file that cannot be used is moved aside
// before anything replaces it; one that cannot be read for a reason other than its content
// (another program holds it, access is denied, the disk fails) is tried again for a while at
// start, and while it stays unread no save replaces it (the caller keeps that in mind through
// LoadedState::unread; see guard.h).

#include "core/model/records.h"
#include "core/result.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// DORV_DATA_DIR as it stands when set (even empty); else $ProgramData/Dorv; else /var/lib/dorv.
// Reads the environment at each call.
std::filesystem::path data_dir();

std::filesystem::path data_file(std::filesystem::path const& folder, std::string_view name);

// How long start-up keeps trying a state file that is there but cannot be read for a reason
// other than its content: a backup tool or a virus scanner holds a file for moments.
inline constexpr std::chrono::milliseconds k_unread_state_pause { 250 };
inline constexpr int k_unread_state_tries = 60; // 15 s

// The start of the error of a save refused because guard.json could not be read yet; the
// system's error text follows.
inline constexpr std::string_view k_state_file_unread = "guard.json couldn't be read yet, so it is kept as it is: ";

// How the store reads guard.json and waits between tries; tests replace it to make a read
// fail as a held file would.
struct StateReader {
    std::function<platform::FileRead(std::filesystem::path const&)> read;
    std::function<void(std::chrono::milliseconds)> pause;
};
StateReader const& system_state_reader();

// What loading found.
struct LoadedState {
    Saved saved;
    // Set when guard.json is there but was neither read nor moved aside: why. `saved` is then
    // the default state, and no save may replace the file until look_at_state_again() has
    // dealt with it.
    std::optional<std::string> unread;
};

// The state in guard.json of `dir`, or the default state when there is no usable file. A
// file that cannot be parsed (or names a pipe or device) is moved aside to guard.json.bad-<ms>
// (never deleted, never overwritten) with one line on standard error. A file that cannot be
// read for another reason is tried again k_unread_state_tries times, k_unread_state_pause
// apart, with a line on standard error when the waiting begins and one when it ends. A
// missing file gives the defaults silently.
LoadedState load_state(std::filesystem::path const& dir, platform::Clock const& clock,
    StateReader const& reader = system_state_reader());

// load_state's state alone, for a caller that only reads (uninstall, tests).
Saved load_store();
Saved load_store(std::filesystem::path const& dir, platform::Clock const& clock = platform::system_clock());

// One more look at a guard.json that start-up left unread: what it holds once it can be read
// (`saved`, to be taken up), nothing when it has gone or has been moved aside now (saving may
// go on), or, in `unread`, why it is still there unread (no save may replace it). Says one
// line on standard error when something changed.
struct SecondLook {
    std::optional<Saved> saved;
    std::optional<std::string> unread;
};
SecondLook look_at_state_again(std::filesystem::path const& dir, platform::Clock const& clock,
    StateReader const& reader = system_state_reader());

// Writes `saved` whole as guard.json of data_dir() (or of `dir`), creating the folder first.
// A failure is reported as one line on standard error and returned with the system's error
// text; the previous guard.json then stays as it was. The caller keeps `saved` from changing
// meanwhile (it holds the guard's save lock, see guard.h).
Status save_store(Saved const& saved);
Status save_store(std::filesystem::path const& dir, Saved const& saved);

// A save that is not made, reported as a failed one is: the one line on standard error, and
// the failure returned.
Status refuse_save(std::string error);

}
