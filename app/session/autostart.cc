#include "app/session/autostart.h"

#include "app/pages/app_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dorv::app {

namespace {

std::string os_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

bool exists_no_follow(std::filesystem::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// mkdir -p, private to the user for folders it makes.
bool make_folders(std::filesystem::path const& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return true;
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return std::filesystem::is_directory(folder, error);
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The whole entry or nothing: a session that starts while we write must never see half a
// file, so it goes to a side name first and is renamed over the entry.
bool replace_file(std::filesystem::path const& path, std::string_view text)
{
    std::filesystem::path side = path;
    side += ".new";
    int const fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(side.c_str(), path.c_str()) == 0) {
        int const dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    ::unlink(side.c_str());
    return false;
}

std::optional<std::filesystem::path> home_folder()
{
    if (char const* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home);
    std::vector<char> buffer(16384);
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}

std::optional<std::filesystem::path> config_home()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (char const* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::filesystem::path(config);
    if (auto home = home_folder())
        return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> autostart_entry_path()
{
    auto config = config_home();
    if (!config)
        return std::nullopt;
    return *config / "autostart" / (std::string(k_app_identifier) + ".desktop");
}

std::string quote_exec_argument(std::string_view argument)
{
    // First the Exec line's own quoting, then the escapes of a string value, which apply to
    // the whole line before it is split into arguments.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case '%': value += "%%"; break;
        default: value += c; break;
        }
    }
    return value;
}

std::string autostart_entry_text(std::string_view program_path)
{
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=";
    text += k_product_name;
    text += "\nExec=";
    text += quote_exec_argument(program_path);
    text += " --hidden\n";
    return text;
}

Result<std::string> own_program_path()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t const n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return Result<std::string>::failure(os_error_text(errno));
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            // A program file replaced while it runs (an update) reads as "<path> (deleted)";
            // the entry must name the path, where the new program now is.
            constexpr std::string_view deleted = " (deleted)";
            if (path.ends_with(deleted) && !exists_no_follow(path))
                path.resize(path.size() - deleted.size());
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool autostart_query()
{
    auto entry = autostart_entry_path();
    return entry && exists_no_follow(*entry);
}

Status set_autostart(bool on)
{
    auto entry = autostart_entry_path();
    if (on) {
        auto program = own_program_path();
        if (!program)
            return Status::failure(program.error());
        if (!entry || !make_folders(entry->parent_path()) || !replace_file(*entry, autostart_entry_text(*program)))
            return Status::failure(std::string(k_autostart_failure));
        return {};
    }
    if (!entry)
        return {};
    ::unlink(entry->c_str());
    // Off holds only when nothing of that name is left, however the removal went.
    if (exists_no_follow(*entry))
        return Status::failure(std::string(k_autostart_failure));
    return {};
}

}
