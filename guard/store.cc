/*
 * Loads and saves the guard's state as guard.json in the data folder. look_once reads the file
 * once and sorts the outcome into a Look kind, moving a file with bad content or a non-file aside
 * with set_aside. load_state repeats that look while the file is Held, pausing between tries, and
 * look_at_state_again makes a single look later. A save turns the state into one text in a pooled
 * buffer, writes it atomically after creating the folder, and reports any failure through
 * refuse_save.
 */
#include "guard/store.h"

#include "core/model/saved.h"
#include "guard/text_buffers.h"
#include "platform/environment.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace dorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_state_file = "guard.json";
constexpr std::string_view k_save_failed = "dorv-guard: couldn't save the bank: ";
constexpr std::string_view k_load_failed = "dorv-guard: couldn't read the bank: ";

// One write per line, so lines from different threads never interleave.
void print_error_line(std::string line)
{
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Moves an unusable state file out of the way, so the next save cannot destroy what may
// still be recovered by hand. Never replaces an earlier file set aside. `then` ends the line:
// what the guard goes on with. False when the file stays where it is.
bool set_aside(fs::path const& file, std::string const& reason, std::uint64_t now_ms, std::string_view then)
{
    std::string line(k_load_failed);
    line += reason;
    platform::OsStatus moved;
    // Suffixes are tried from now_ms upward, one per attempt: if guard.json.bad-1000 already
    // exists, the next try is guard.json.bad-1001, so an earlier file set aside is never replaced.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = file;
        aside += ".bad-" + std::to_string(now_ms + static_cast<std::uint64_t>(attempt));
        moved = platform::rename_aside(file, aside);
        if (moved) {
            line += "; moved " + file.string() + " to " + aside.string() + " and " + std::string(then);
            print_error_line(std::move(line));
            return true;
        }
        // Only a name clash moves on to the next suffix; any other error ends the attempts at
        // once, and after 100 clashes `moved` holds the last Exists error.
        if (moved.kind() != platform::OsErrorKind::Exists)
            break;
    }
    line += "; couldn't move " + file.string() + " aside: " + moved.text() + "; " + std::string(then)
        + ", and guard.json is kept as it is until it can be read or moved";
    print_error_line(std::move(line));
    return false;
}

// The error_code overload makes a failed check read as false instead of throwing.
bool is_folder(fs::path const& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// What one look at the state file found.
struct Look {
    enum class Kind {
        Read,   // `saved` holds its state
        Absent, // no file of ours there (or it has just been moved aside)
        Held,   // there, but not readable for a reason other than its content: may pass
        Stuck,  // unusable, and it could not be moved aside either
    };
    // Absent by default, so an empty Look claims no state and no error.
    Kind kind { Kind::Absent };
    Saved saved;
    std::string error;
};

Look look_once(fs::path const& file, platform::Clock const& clock, StateReader const& reader, std::string_view then)
{
    platform::FileRead read = reader.read(file);
    switch (read.outcome) {
    case platform::FileRead::Outcome::Missing:
        return { Look::Kind::Absent, {}, {} };
    case platform::FileRead::Outcome::Failed:
        // A folder in the state file's place holds nothing of ours; saves will report it.
        if (is_folder(file))
            return { Look::Kind::Absent, {}, {} };
        // Only NotAFile, such as a pipe or device under the name, is set aside; other read errors
        // may pass, so they are left for a retry.
        if (read.error.kind() != platform::OsErrorKind::NotAFile)
            return { Look::Kind::Held, {}, read.error.text() };
        if (!set_aside(file, read.error.text(), clock.now_ms(), then))
            return { Look::Kind::Stuck, {}, read.error.text() };
        return { Look::Kind::Absent, {}, {} };
    case platform::FileRead::Outcome::Read:
        break;
    }
    // A file that reads but cannot be parsed is set aside just as a non-file is.
    Result<Saved> saved = read_saved(read.bytes);
    if (!saved) {
        if (!set_aside(file, saved.error(), clock.now_ms(), then))
            return { Look::Kind::Stuck, {}, saved.error() };
        return { Look::Kind::Absent, {}, {} };
    }
    return { Look::Kind::Read, std::move(saved.value()), {} };
}

// The folder is created before the atomic write; either failure returns the system's text without
// printing, which is left to the caller.
Status write_store(fs::path const& dir, std::string_view text)
{
    if (auto created = platform::create_folders(dir); !created)
        return Status::failure(created.text());
    if (auto written = platform::write_file_atomically(data_file(dir, k_state_file), text); !written)
        return Status::failure(written.text());
    return {};
}

}

fs::path data_dir()
{
    // A set DORV_DATA_DIR is used as given, before ProgramData is looked at.
    if (auto dir = platform::environment_variable("DORV_DATA_DIR"))
        return platform::path_from_utf8(*dir);
    if (auto program_data = platform::environment_variable("ProgramData"))
        return platform::path_from_utf8(*program_data) / "Dorv";
    return platform::default_data_dir();
}

fs::path data_file(fs::path const& folder, std::string_view name)
{
    return folder / name;
}

StateReader const& system_state_reader()
{
    // A function-local static, built once on first use, so every caller shares the same reader.
    static StateReader const reader {
        [](fs::path const& file) { return platform::read_file(file); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
    return reader;
}

LoadedState load_state(fs::path const& dir, platform::Clock const& clock, StateReader const& reader)
{
    fs::path const file = data_file(dir, k_state_file);
    // With 60 tries 250 ms apart, the file is read at most 60 times with 59 pauses between, about
    // 14.75 s of waiting.
    for (int attempt = 1;; ++attempt) {
        Look look = look_once(file, clock, reader, "started on the default state");
        switch (look.kind) {
        case Look::Kind::Read:
            // Reports success only when earlier tries had failed.
            if (attempt > 1)
                print_error_line("dorv-guard: read the bank on try " + std::to_string(attempt));
            return { std::move(look.saved), std::nullopt };
        case Look::Kind::Absent:
            // A missing or just-moved file gives the default state with `unread` empty, so saves
            // may go on.
            return {};
        case Look::Kind::Stuck:
            // Stuck is not retried, since the file could neither be read nor moved; `unread`
            // carries why.
            return { Saved {}, std::move(look.error) };
        case Look::Kind::Held:
            break;
        }
        if (attempt == k_unread_state_tries) {
            print_error_line(std::string("dorv-guard: still couldn't read the bank: ") + look.error
                + "; started on the default state, and guard.json is kept as it is until it can be read");
            return { Saved {}, std::move(look.error) };
        }
        if (attempt == 1) {
            // 250 ms times 60 tries is 15000 ms, printed as 15 seconds, once at the first Held
            // look.
            auto const patience = std::chrono::duration_cast<std::chrono::seconds>(k_unread_state_pause * k_unread_state_tries);
            print_error_line(std::string(k_load_failed) + look.error + "; trying again for "
                + std::to_string(patience.count()) + " seconds");
        }
        reader.pause(k_unread_state_pause);
    }
}

Saved load_store()
{
    // Delegates with the default clock of the two-argument overload.
    return load_store(data_dir());
}

Saved load_store(fs::path const& dir, platform::Clock const& clock)
{
    // Uses the system reader, so Held files are retried just as at start-up.
    return load_state(dir, clock).saved;
}

SecondLook look_at_state_again(fs::path const& dir, platform::Clock const& clock, StateReader const& reader)
{
    // The `then` text differs from load_state's because the guard is already running on the
    // default state.
    Look look = look_once(data_file(dir, k_state_file), clock, reader, "went on with the default state");
    switch (look.kind) {
    case Look::Kind::Read:
        print_error_line("dorv-guard: read the bank at last; its state applies from now on");
        return { std::move(look.saved), std::nullopt };
    case Look::Kind::Absent:
        return {};
    case Look::Kind::Held:
    // Held and Stuck both leave guard.json in place unread, so no save may replace it yet.
    case Look::Kind::Stuck:
        break;
    }
    return { std::nullopt, std::move(look.error) };
}

Status save_store(Saved const& saved)
{
    return save_store(data_dir(), saved);
}

Status save_store(fs::path const& dir, Saved const& saved)
{
    // The whole text exists before any file is opened.
    std::string text = write_saved(saved, take_text_buffer());
    // The text is complete before write_store runs, so the folder and the file are touched only
    // once it exists.
    Status written = write_store(dir, text);
    // The buffer goes back to the pool whether or not the write succeeded.
    give_back_text_buffer(std::move(text));
    if (!written)
        return refuse_save(written.error());
    return written;
}

Status refuse_save(std::string error)
{
    // The line is printed with its prefix, while the returned error keeps the plain text.
    print_error_line(std::string(k_save_failed) + error);
    return Status::failure(std::move(error));
}

}
