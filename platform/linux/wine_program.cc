#include "platform/linux/wine_program.h"

#include "platform/linux/proc_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace dorv::platform::proc {

namespace {

// The names wine's loader goes by: the 64-bit and the 32-bit (or, since the new WoW64, the
// only) loader, and the preloaders each re-runs itself as to reserve its memory first.
constexpr std::array<std::string_view, 4> k_loader_names { "wine", "wine64", "wine-preloader", "wine64-preloader" };

// What is read of the arguments at most: a few of wine's loader paths (Unix paths the kernel
// could run, at most a page each), then a Windows path (at most three bytes a UTF-16 unit).
constexpr std::size_t k_most_loader_bytes = 4 * 4096;
constexpr std::size_t k_most_argument_bytes = k_most_loader_bytes + 3 * k_windows_path_units;
constexpr std::size_t k_argument_chunk = 4096;

// What is read of the maps at most. Wine maps a program's image among its first mappings (at
// the low image bases programs are built for, or the lowest free place), a few dozen lines in;
// this is some 450 lines.
constexpr std::size_t k_most_maps_bytes = 64 * 1024;
// The most images looked at in them.
constexpr std::size_t k_most_images = 64;
// The image bases compilers give programs by default: 32-bit, and 64-bit.
constexpr std::array<std::uint64_t, 2> k_program_bases { 0x400000, 0x140000000 };

constexpr std::string_view k_deleted_suffix = " (deleted)";

bool is_separator(char c) { return c == '\\' || c == '/'; }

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

// Whether an argument (whole, or as much of it as was read) can still be a path, Windows' or
// Unix': no part longer than a file name, and no longer than a path, counted in UTF-16 units.
bool within_path_bounds(std::string_view argument)
{
    std::size_t part = 0;
    std::size_t total = 0;
    for (char c : argument) {
        if (is_separator(c)) {
            part = 0;
            ++total;
            continue;
        }
        auto const byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue;
        std::size_t const units = byte >= 0xF0 ? 2 : 1;
        part += units;
        total += units;
        if (part > k_windows_name_units || total > k_windows_path_units)
            return false;
    }
    return true;
}

// What the arguments read so far say of the program.
enum class Said { Program, Nothing, ReadOn };

Said program_argument(std::string_view cmdline, std::string_view& program)
{
    // Only whole arguments count: one cut short (or rewritten without its NUL) is not a name.
    for (std::size_t at = 0;;) {
        auto const end = cmdline.find('\0', at);
        std::string_view const argument = cmdline.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!within_path_bounds(argument))
            return Said::Nothing;
        if (end == std::string_view::npos)
            return Said::ReadOn;
        at = end + 1;
        if (!is_loader_argument(argument)) {
            program = argument;
            return Said::Program;
        }
    }
}

bool equal_any_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool ends_with_exe_any_case(std::string_view name)
{
    return name.size() > 4 && equal_any_case(name.substr(name.size() - 4), ".exe");
}

// The next field of a maps line, after the spaces before it.
std::string_view next_field(std::string_view& line)
{
    std::size_t const start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t const end = line.find(' ');
    std::string_view const field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

struct Image {
    std::uint64_t address { 0 };
    std::string_view path; // as the maps write it
};

// An image's header page: an `.exe` file mapped privately, readable, from its start.
std::optional<Image> image_of(std::string_view line)
{
    std::string_view const range = next_field(line);
    std::string_view const perms = next_field(line);
    std::string_view const offset = next_field(line);
    next_field(line); // the device
    std::string_view const inode = next_field(line);
    Image image;
    auto const dash = range.find('-');
    auto const [end, error] = std::from_chars(range.data(), range.data() + (dash == std::string_view::npos ? 0 : dash), image.address, 16);
    if (error != std::errc() || perms.size() != 4 || perms[0] != 'r' || perms[3] != 'p'
        || offset.find_first_not_of('0') != std::string_view::npos || inode.empty() || inode == "0")
        return std::nullopt;
    std::size_t const start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || line[start] != '/')
        return std::nullopt;
    image.path = line.substr(start);
    if (image.path.ends_with(k_deleted_suffix))
        image.path.remove_suffix(k_deleted_suffix.size());
    if (!ends_with_exe_any_case(unix_file_name(image.path)))
        return std::nullopt;
    return image;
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
    std::string_view program;
    if (program_argument(cmdline, program) != Said::Program)
        return std::nullopt;
    // Wine's own options ("--version") run no program.
    if (program.empty() || program.front() == '-')
        return std::nullopt;
    // A Windows path ("C:\Games\game.exe", "C:game.exe") or a Unix one wine was given.
    auto const separator = program.find_last_of("\\/");
    std::string_view name = separator == std::string_view::npos ? program : program.substr(separator + 1);
    if (separator == std::string_view::npos && name.size() > 2 && name[1] == ':')
        name.remove_prefix(2);
    // Windows drops the dots and spaces that end a path, so "game.exe." and "game.exe " run
    // game.exe, and a name of nothing else names the folder; a path given verbatim ("\\?\")
    // keeps them.
    if (!program.starts_with("\\\\?\\")) {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
            name.remove_suffix(1);
            program.remove_suffix(1);
        }
    }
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

std::optional<WindowsProgram> mapped_program(std::string_view maps, std::optional<WindowsProgram> const& named)
{
    std::vector<Image> images;
    for (std::size_t at = 0; at < maps.size() && images.size() < k_most_images;) {
        auto const end = maps.find('\n', at);
        if (end == std::string_view::npos)
            break;
        if (auto image = image_of(maps.substr(at, end - at)))
            images.push_back(*image);
        at = end + 1;
    }
    if (images.empty())
        return std::nullopt;
    if (named) {
        for (Image const& image : images) {
            if (equal_any_case(maps_path(unix_file_name(image.path)), named->name))
                return WindowsProgram { named->name, named->path, true };
        }
    }
    // The maps list mappings by rising address.
    Image program = images.front();
    for (Image const& image : images) {
        if (std::find(k_program_bases.begin(), k_program_bases.end(), image.address) != k_program_bases.end()) {
            program = image;
            break;
        }
    }
    std::string path = maps_path(program.path);
    std::string name(unix_file_name(path));
    return WindowsProgram { std::move(name), std::move(path), true };
}

std::optional<WindowsProgram> read_windows_program(int proc_fd, std::uint32_t pid, std::uint32_t task)
{
    if (proc_fd < 0)
        return std::nullopt;
    std::string const folder = std::to_string(pid) + (task == 0 ? "" : "/task/" + std::to_string(task));
    std::optional<WindowsProgram> named;
    int const fd = openat(proc_fd, (folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // Read on only while the program's argument is still being read. Each look goes over
        // what was read from its start, so each read takes as much again as all before it: the
        // looks add up to twice what is read, however long the argument.
        std::string arguments;
        std::string_view program;
        Said said = Said::ReadOn;
        std::size_t chunk = k_argument_chunk;
        while (said == Said::ReadOn && arguments.size() < k_most_argument_bytes) {
            std::size_t const had = arguments.size();
            arguments.resize(std::min(had + chunk, k_most_argument_bytes));
            ssize_t const n = read(fd, arguments.data() + had, arguments.size() - had);
            arguments.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            chunk = std::max(chunk, arguments.size());
            said = program_argument(arguments, program);
        }
        close(fd);
        if (said == Said::Program)
            named = windows_program(arguments);
    }
    std::string maps;
    if (read_small_file(proc_fd, (folder + "/maps").c_str(), maps, k_most_maps_bytes)) {
        if (auto image = mapped_program(maps, named))
            return image;
    }
    return named;
}

}
