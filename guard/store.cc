#include "guard/store.h"

#include "core/model/saved.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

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
// still be recovered by hand. Never replaces an earlier file set aside.
void set_aside(fs::path const& file, std::string const& reason, std::uint64_t now_ms)
{
    std::string line(k_load_failed);
    line += reason;
    platform::OsStatus moved;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = file;
        aside += ".bad-" + std::to_string(now_ms + static_cast<std::uint64_t>(attempt));
        moved = platform::rename_aside(file, aside);
        if (moved) {
            line += "; moved " + file.string() + " to " + aside.string() + " and started on the default state";
            print_error_line(std::move(line));
            return;
        }
        if (moved.code() != EEXIST)
            break;
    }
    line += "; couldn't move " + file.string() + " aside: " + moved.text() + "; started on the default state";
    print_error_line(std::move(line));
}

Status write_store(fs::path const& dir, std::string_view text)
{
    if (auto created = platform::create_folders(dir); !created)
        return Status::failure(created.text());
    if (auto written = platform::write_file_atomically(data_file(dir, k_state_file), text); !written)
        return Status::failure(written.text());
    return {};
}

bool is_folder(fs::path const& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}

fs::path data_dir()
{
    if (char const* dir = std::getenv("DORV_DATA_DIR"))
        return fs::path(dir);
    if (char const* program_data = std::getenv("ProgramData"))
        return fs::path(program_data) / "Dorv";
    return fs::path("/var/lib/dorv");
}

fs::path data_file(fs::path const& folder, std::string_view name)
{
    return folder / name;
}

Saved load_store()
{
    return load_store(data_dir());
}

Saved load_store(fs::path const& dir, platform::Clock const& clock)
{
    fs::path file = data_file(dir, k_state_file);
    platform::FileRead read = platform::read_file(file);
    switch (read.outcome) {
    case platform::FileRead::Outcome::Missing:
        return Saved {};
    case platform::FileRead::Outcome::Failed:
        // A folder in the state file's place holds nothing of ours; saves will report it.
        if (!is_folder(file))
            set_aside(file, read.error.text(), clock.now_ms());
        return Saved {};
    case platform::FileRead::Outcome::Read:
        break;
    }
    Result<Saved> saved = read_saved(read.bytes);
    if (!saved) {
        set_aside(file, saved.error(), clock.now_ms());
        return Saved {};
    }
    return std::move(saved.value());
}

Status save_store(Saved const& saved)
{
    return save_store(data_dir(), saved);
}

Status save_store(fs::path const& dir, Saved const& saved)
{
    // The whole text exists before any file is opened.
    Status written = write_store(dir, write_saved(saved));
    if (!written)
        print_error_line(std::string(k_save_failed) + written.error());
    return written;
}

}
