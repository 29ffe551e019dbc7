#include "platform/linux/wine_program.h"

#include "core/apps/exe_suffix.h"
#include "platform/linux/maps_line.h"
#include "platform/linux/proc_files.h"

#include <algorithm>
#include <array>

namespace dorv::platform::proc {

namespace {

// The names wine's loader goes by: the 64-bit and the 32-bit (or, since the new WoW64, the
// only) loader, and the preloaders each re-runs itself as to reserve its memory first.
constexpr std::array<std::string_view, 4> k_loader_names { "wine", "wine64", "wine-preloader", "wine64-preloader" };

constexpr std::size_t k_argument_chunk = 4096;

// The variable through which wine tells a process it starts where to keep room for its image.
constexpr std::string_view k_reserve_variable = "WINEPRELOADRESERVE=";
// As much of an entry as its name and a range of two 64-bit numbers take.
constexpr std::size_t k_reserve_entry_bytes = k_reserve_variable.size() + 2 * 16 + 1;

bool is_separator(char c) { return c == '\\' || c == '/'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_any_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// An argument that is wine's loader itself: a Unix path (wine's arguments before it has
// started the program), never a Windows one.
bool is_loader_argument(std::string_view argument)
{
    return argument.find('\\') == std::string_view::npos && is_wine_loader(argument);
}

// What the arguments read so far say of the program.
enum class Said { Program, Nothing, ReadOn };

Said program_argument(std::string_view cmdline, std::string_view& program)
{
    // Only whole arguments count: one cut short (or rewritten without its NUL) is not a name.
    for (std::size_t at = 0;;) {
        auto const end = cmdline.find('\0', at);
        if (end == std::string_view::npos)
            return cmdline.size() < k_most_arguments_bytes ? Said::ReadOn : Said::Nothing;
        std::string_view const argument = cmdline.substr(at, end - at);
        at = end + 1;
        if (!is_loader_argument(argument)) {
            program = argument;
            return Said::Program;
        }
    }
}

// UTF-16 units of UTF-8 text: a character beyond the first 65,536 takes two.
std::size_t utf16_units(std::string_view text)
{
    std::size_t units = 0;
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// A path as Windows reads it before opening it: its root kept ("C:\", "C:", "\\server\share\",
// "/"), then its folders with "." and repeated separators gone and ".." taking the folder
// before it away, the dots and spaces that end the last part dropped. Nothing when what is
// left names no file. A path given verbatim ("\\?\...") is taken as it is.
struct ReadPath {
    std::string path;
    std::string_view name;
};

std::optional<ReadPath> read_windows_path(std::string_view program)
{
    if (program.starts_with("\\\\?\\")) {
        auto const separator = program.find_last_of("\\/");
        std::string_view const name = program.substr(separator + 1);
        if (name.empty())
            return std::nullopt;
        ReadPath read { std::string(program), {} };
        read.name = std::string_view(read.path).substr(separator + 1);
        return read;
    }
    // The root: a drive ("C:", and its separator when it has one), the server and share of a
    // network path, or a separator; nothing for a relative path.
    std::size_t root = 0;
    if (program.size() >= 2 && program[1] == ':' && !is_separator(program[0])) {
        root = 2;
        if (root < program.size() && is_separator(program[root]))
            ++root;
    } else if (program.size() >= 2 && is_separator(program[0]) && is_separator(program[1])) {
        root = 2;
        for (int part = 0; part < 2 && root < program.size(); ++part) {
            auto const next = program.find_first_of("\\/", root);
            root = next == std::string_view::npos ? program.size() : next + 1;
        }
    } else if (!program.empty() && is_separator(program[0])) {
        root = 1;
    }
    char const separator = program.find('\\') != std::string_view::npos ? '\\' : '/';
    std::vector<std::string_view> parts;
    for (std::size_t at = root; at < program.size();) {
        auto next = program.find_first_of("\\/", at);
        if (next == std::string_view::npos)
            next = program.size();
        std::string_view const part = program.substr(at, next - at);
        at = next + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || root == 0)
            parts.push_back(part);
    }
    // A path that ends in a separator names a folder.
    if (parts.empty() || is_separator(program.back()))
        return std::nullopt;
    std::string_view last = parts.back();
    while (!last.empty() && (last.back() == '.' || last.back() == ' '))
        last.remove_suffix(1);
    if (last.empty())
        return std::nullopt;
    parts.back() = last;
    ReadPath read { std::string(program.substr(0, root)), {} };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            read.path += separator;
        read.path += parts[i];
    }
    read.name = std::string_view(read.path).substr(read.path.size() - last.size());
    return read;
}

// Whether every part of a path could be a Windows file name, and the whole a path wine could
// open.
bool within_bounds(std::string_view path)
{
    if (path.size() > k_most_program_path_bytes)
        return false;
    for (std::size_t at = 0; at <= path.size();) {
        auto next = path.find_first_of("\\/", at);
        if (next == std::string_view::npos)
            next = path.size();
        if (utf16_units(path.substr(at, next - at)) > k_windows_name_units)
            return false;
        at = next + 1;
    }
    return true;
}

// UTF-16 units of UTF-8 text (what cannot be read as UTF-8 taken a byte a unit).
std::vector<std::uint16_t> utf16_of(std::string_view text)
{
    std::vector<std::uint16_t> units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t const size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::uint32_t code = size == 1 ? lead : lead & (0x3F >> (size - 1));
        bool whole = i + size <= text.size();
        for (std::size_t k = 1; whole && k < size; ++k) {
            auto const next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!whole) {
            units.push_back(lead);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
        i += size;
    }
    return units;
}

std::uint16_t lower_unit(std::uint16_t unit) { return unit >= 'A' && unit <= 'Z' ? static_cast<std::uint16_t>(unit + 32) : unit; }

// A character no 8.3 name holds: wine writes "_" in its place.
bool is_invalid_in_short_name(std::uint16_t unit)
{
    return unit < 0x20 || unit > 0x7E || std::string_view("*?<>|\"+=,;[] ~.:/\\").find(static_cast<char>(unit)) != std::string_view::npos;
}

// The 8.3 short name wine gives a file whose name is no 8.3 name ("Game Tool.exe" ->
// "GAME~QD1.EXE"), as it reads one back: the first four characters of the name, "~" to five,
// three characters of a hash of the whole name (any letter case), and the first three of the
// extension, in capitals.
std::string wine_short_name(std::string_view file_name)
{
    std::vector<std::uint16_t> const name = utf16_of(file_name);
    if (name.empty())
        return {};
    std::uint16_t hash = 0xBEEF;
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
        hash = static_cast<std::uint16_t>((hash << 3) ^ (hash >> 5) ^ lower_unit(name[i]) ^ (lower_unit(name[i + 1]) << 8));
    hash = static_cast<std::uint16_t>((hash << 3) ^ (hash >> 5) ^ lower_unit(name.back()));
    // The extension begins at the last dot that is neither the first nor the last character.
    std::size_t extension = name.size();
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '.')
            extension = i;
    }
    auto put = [](std::string& out, std::uint16_t unit) {
        char const c = is_invalid_in_short_name(unit) ? '_' : static_cast<char>(unit);
        out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    };
    std::string short_name;
    for (std::size_t i = 0; i < 4 && i < extension; ++i)
        put(short_name, name[i]);
    short_name.append(5 - short_name.size(), '~');
    constexpr std::string_view k_hash_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    short_name += k_hash_characters[(hash >> 10) & 0x1F];
    short_name += k_hash_characters[(hash >> 5) & 0x1F];
    short_name += k_hash_characters[hash & 0x1F];
    if (extension < name.size()) {
        short_name += '.';
        for (std::size_t i = extension + 1; i < name.size() && i <= extension + 3; ++i)
            put(short_name, name[i]);
    }
    return short_name;
}

// Adds the image at `path` (as the maps write it) to `images`, once a name and boundedly.
void add_image(std::vector<std::string>& images, std::string_view path)
{
    if (images.size() >= k_most_unsettled_names)
        return;
    std::string_view const name = maps_file_name(path);
    for (std::string const& known : images) {
        if (equal_any_case(maps_file_name(known), name))
            return;
    }
    images.push_back(maps_path(path));
}

}

bool is_wine_loader(std::string_view exe_path)
{
    std::string_view const name = maps_file_name(exe_path);
    return std::find(k_loader_names.begin(), k_loader_names.end(), name) != k_loader_names.end();
}

std::optional<WindowsProgram> windows_program(std::string_view cmdline)
{
    std::string_view program;
    if (program_argument(cmdline, program) != Said::Program)
        return std::nullopt;
    // Wine's own options ("--version") run no program.
    if (program.empty() || program.front() == '-')
        return std::nullopt;
    auto read = read_windows_path(program);
    if (!read)
        return std::nullopt;
    WindowsProgram found { std::string(read->name), std::move(read->path) };
    // Windows runs "game" as game.exe, as it does any program named without its extension.
    if (found.name.find('.') == std::string::npos) {
        found.name += ".exe";
        found.path += ".exe";
    }
    if (!within_bounds(found.path))
        return std::nullopt;
    return found;
}

std::optional<std::string> read_arguments(ReadSome const& read_some, std::size_t most)
{
    // Read on only while the program's argument is still being read. Each look goes over what
    // was read from its start, so each piece asked for is as large as all read before it: the
    // looks add up to twice what is read, however long the argument.
    most = std::min(most, k_most_arguments_bytes);
    std::string arguments;
    std::string_view program;
    std::size_t piece = k_argument_chunk;
    Said said = Said::ReadOn;
    while (said == Said::ReadOn && arguments.size() < most) {
        std::size_t const had = arguments.size();
        arguments.resize(std::min(had + piece, most));
        long const n = read_some(arguments.data() + had, arguments.size() - had);
        arguments.resize(had + static_cast<std::size_t>(std::max<long>(n, 0)));
        if (n <= 0)
            return arguments;
        piece = std::max(piece, arguments.size());
        said = program_argument(arguments, program);
    }
    if (said == Said::ReadOn && most < k_most_arguments_bytes)
        return std::nullopt;
    return arguments;
}

void ReservedImage::take(std::string_view piece)
{
    for (char c : piece) {
        if (m_found)
            return;
        if (c != '\0') {
            if (!m_skipping && m_entry.size() < k_reserve_entry_bytes)
                m_entry += c;
            else
                m_skipping = true;
            continue;
        }
        // "WINEPRELOADRESERVE=140000000-140021000", as wine writes it; the first one counts.
        if (!m_skipping && m_entry.starts_with(k_reserve_variable)) {
            m_found = true;
            std::string_view const range = std::string_view(m_entry).substr(k_reserve_variable.size());
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            auto const dash = range.find('-');
            if (dash != std::string_view::npos && parse_number(range.substr(0, dash), start, 16)
                && parse_number(range.substr(dash + 1), end, 16) && start < end)
                m_base = start;
        }
        m_entry.clear();
        m_skipping = false;
    }
}

bool names_file(std::string_view named, std::string_view file_name)
{
    return equal_any_case(named, file_name)
        || (named.size() <= 12 && named.find('~') != std::string_view::npos && equal_any_case(named, wine_short_name(file_name)));
}

ImageSearch::ImageSearch(std::optional<WindowsProgram> named, std::optional<std::uint64_t> reserved)
    : m_named(std::move(named))
    , m_reserved(reserved)
{
}

bool ImageSearch::take(std::string_view line)
{
    auto const mapping = parse_maps_line(line);
    if (!mapping)
        return true;
    bool const image = mapping->offset == 0 && mapping->private_readable_file();
    if (m_reserved && !m_past_reserved && mapping->start >= *m_reserved) {
        if (mapping->start == *m_reserved && image) {
            m_at_reserved = maps_path(mapping->path);
            return false;
        }
        // Nothing wine put there yet (it is still loading the program), or a range handed down
        // from another process: the process settles only once its image is there.
        m_past_reserved = true;
    }
    std::string_view const file = maps_file_name(mapping->path);
    if (!image || !ends_with_exe_any_case(file))
        return true;
    if (m_named && equal_any_case(m_named->name, file)) {
        if (!m_named_image)
            m_named_image = maps_path(mapping->path);
        return m_reserved.has_value();
    }
    bool const short_named = m_named && names_file(m_named->name, file);
    add_image(short_named ? m_short_named : m_other_images, mapping->path);
    return true;
}

std::optional<WineNames> ImageSearch::names() const
{
    WineNames names;
    // The arguments' name and path, as wine has them, where they name the image itself.
    auto main_from = [&](std::string const& image) {
        std::string file(maps_file_name(image));
        if (m_named && equal_any_case(m_named->name, file))
            names.main = *m_named;
        else
            names.main = WindowsProgram { std::move(file), image };
    };
    auto also = [&](std::string name) {
        bool const known = equal_any_case(name, names.main.name)
            || std::any_of(names.others.begin(), names.others.end(), [&](std::string const& n) { return equal_any_case(n, name); });
        if (!known)
            names.others.push_back(std::move(name));
    };
    if (m_at_reserved || (!m_reserved && m_named_image)) {
        names.settled = true;
        main_from(m_at_reserved ? *m_at_reserved : *m_named_image);
        if (m_named)
            also(m_named->name);
        return names;
    }
    // Unsettled: the images that may be the main one (those the arguments name, else every
    // `.exe` image), and what the arguments name.
    std::vector<std::string> images;
    if (m_named_image)
        images.push_back(*m_named_image);
    images.insert(images.end(), m_short_named.begin(), m_short_named.end());
    bool const named_images = !images.empty();
    if (!named_images)
        images = m_other_images;
    images.resize(std::min(images.size(), k_most_unsettled_names));
    if (named_images || (!m_named && !images.empty()))
        main_from(images.front());
    else if (m_named)
        names.main = *m_named;
    else
        return std::nullopt;
    if (m_named)
        also(m_named->name);
    for (std::string const& image : images)
        also(std::string(maps_file_name(image)));
    return names;
}

std::optional<WineNames> wine_names(std::string_view maps, std::optional<WindowsProgram> const& named,
    std::optional<std::uint64_t> reserved)
{
    ImageSearch search(named, reserved);
    for (std::size_t at = 0; at < maps.size();) {
        auto const end = maps.find('\n', at);
        // Only whole lines: one cut short may name a file that is not the one mapped.
        if (end == std::string_view::npos || !search.take(maps.substr(at, end - at)))
            break;
        at = end + 1;
    }
    return search.names();
}

}
