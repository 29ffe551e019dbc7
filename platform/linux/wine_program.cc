#include "platform/linux/wine_program.h"

#include "platform/linux/proc_files.h"

#include <array>

namespace dorv::platform::proc {

namespace {

// The names wine's loader goes by: the 64-bit and the 32-bit (or, since the new WoW64, the
// only) loader, and the preloaders each re-runs itself as to reserve its memory first.
constexpr std::array<std::string_view, 4> k_loader_names { "wine", "wine64", "wine-preloader", "wine64-preloader" };

// Enough for the longest path Windows allows (32,767 UTF-16 units, at most 3 bytes each in
// UTF-8) before it: what follows the program's path is not read.
constexpr std::size_t k_most_argument_bytes = 128 * 1024;

std::string_view unix_file_name(std::string_view path)
{
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An argument that is wine's loader itself: a Unix path (wine's arguments before it has
// started the program), never a Windows one.
bool is_loader_argument(std::string_view argument)
{
    return argument.find('\\') == std::string_view::npos && is_wine_loader(argument);
}

}

bool is_wine_loader(std::string_view exe_path)
{
    std::string_view const name = unix_file_name(exe_path);
    for (std::string_view loader : k_loader_names) {
        if (name == loader)
            return true;
    }
    return false;
}

std::optional<WindowsProgram> windows_program(std::string_view cmdline)
{
    // Only whole arguments count: one cut short (or rewritten without its NUL) is not a name.
    std::string_view program;
    for (std::size_t at = 0;;) {
        auto const end = cmdline.find('\0', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        program = cmdline.substr(at, end - at);
        at = end + 1;
        if (!is_loader_argument(program))
            break;
    }
    // Wine's own options ("--version") run no program.
    if (program.empty() || program.front() == '-')
        return std::nullopt;
    // A Windows path ("C:\Games\game.exe", "C:game.exe") or a Unix one wine was given.
    auto const separator = program.find_last_of("\\/");
    std::string_view name = separator == std::string_view::npos ? program : program.substr(separator + 1);
    if (separator == std::string_view::npos && name.size() > 2 && name[1] == ':')
        name.remove_prefix(2);
    if (name.empty())
        return std::nullopt;
    WindowsProgram found { std::string(name), std::string(program) };
    // Windows runs "game" as game.exe, as it does any program named without its extension.
    if (name.find('.') == std::string_view::npos) {
        found.name += ".exe";
        found.path += ".exe";
    }
    return found;
}

std::optional<WindowsProgram> read_windows_program(int proc_fd, std::uint32_t pid, std::uint32_t task)
{
    std::string const file = std::to_string(pid) + (task == 0 ? "" : "/task/" + std::to_string(task)) + "/cmdline";
    std::string arguments;
    if (proc_fd < 0 || !read_small_file(proc_fd, file.c_str(), arguments, k_most_argument_bytes))
        return std::nullopt;
    return windows_program(arguments);
}

}
