#include "app/system/linux/autostart_entry.h"

#include "app/pages/app_config.h"
#include "app/session/program_files.h"
#include "platform/files.h"
#include "platform/os_error.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dorv::app {

namespace {

bool exists_no_follow(std::filesystem::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// The whole entry or nothing: a session that starts while we write must never see half a
// file. What a failed write left beside the entry goes too.
bool replace_file(std::filesystem::path const& path, std::string_view text)
{
    if (platform::write_file_atomically(path, text))
        return true;
    std::filesystem::path side = path;
    side += ".new";
    ::unlink(side.c_str());
    return false;
}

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
            return Result<std::string>::failure(platform::OsStatus::from_errno().text());
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            // A program file replaced while it runs (an update) reads as "<path> (deleted)";
            // the entry must name the path, where the new program now is.
            constexpr std::string_view deleted = " (deleted)";
            if (path.ends_with(deleted) && !exists_no_follow(path))
                path.resize(path.size() - deleted.size());
            // The app's own program runs under the one beside it that the user starts.
            std::filesystem::path const program(path);
            if (program.filename() == k_app_program) {
                std::filesystem::path const user_program = program_beside(program, k_user_program);
                if (exists_no_follow(user_program))
                    return user_program.string();
            }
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
        if (!entry || !platform::create_folders(entry->parent_path()) || !replace_file(*entry, autostart_entry_text(*program)))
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
