/*
 * Looks up the application entries the desktop would offer, to start a program by name.
 * application_folders lists the XDG applications folders in order, and entry_files walks each one
 * recursively, keeping for each desktop file id the file from the earliest folder. startable reads
 * a file's Desktop Entry group and turns its Exec value into an argument list through
 * exec_command. find_desktop_entry ties these together in two passes, first by id, then by program
 * file name. Nothing is cached: every lookup reads the environment and the folders again.
 */
#include "app/system/linux/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace dorv::app {

namespace {

namespace fs = std::filesystem;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string environment(char const* name)
{
    char const* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> split_folders(std::string const& list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Running while start <= size lets the piece after the last colon be read too. Example:
    // "/a::b:/c:" gives "/a" and "/c", with the empty, relative and trailing pieces dropped.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        // Relative folders are not part of the lookup by the folder rules' own terms.
        if (end > start && list[start] == '/')
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The escapes every string value of the file format may hold; others stay for the next reader.
std::string unescape_value(std::string_view raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        // Example: a\sb becomes "a b", while \" keeps both characters for exec_command's quoting
        // to undo.
        char const next = raw[i + 1];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += next; break;
        }
        ++i;
    }
    return out;
}

// The unlocalised keys of the "Desktop Entry" group.
std::map<std::string, std::string> read_entry(fs::path const& file)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // The next group header after Desktop Entry ends the scan, so keys of later groups
            // such as actions never mix in.
            if (in_group)
                break;
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group)
            continue;
        std::size_t const equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Blanks around the equals sign are trimmed, so "Exec = code" gives key Exec and value
        // code.
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::size_t value_start = equals + 1;
        while (value_start < line.size() && line[value_start] == ' ')
            ++value_start;
        // The first of a repeated key counts.
        keys.emplace(std::move(key), unescape_value(std::string_view(line).substr(value_start)));
    }
    return keys;
}

bool is_true(std::map<std::string, std::string> const& keys, char const* key)
{
    auto it = keys.find(key);
    return it != keys.end() && it->second == "true";
}

bool executable(std::string const& file) { return ::access(file.c_str(), X_OK) == 0 && !fs::is_directory(file); }

// A program named with or without folder, as the entry's TryExec and Exec name it.
bool program_exists(std::string const& program)
{
    if (program.find('/') != std::string::npos)
        return executable(program);
    // Bare names are searched only in the absolute PATH folders, in order; an unset or empty PATH
    // finds nothing.
    for (auto const& folder : split_folders(environment("PATH"))) {
        if (executable(folder + "/" + program))
            return true;
    }
    return false;
}

// With no slash, find_last_of gives npos and npos + 1 wraps to 0, so "code" stays "code" while
// "/usr/bin/code" gives "code".
std::string file_name_of(std::string const& program) { return program.substr(program.find_last_of('/') + 1); }

// The entry behind one file, when the desktop would offer it to start.
std::optional<DesktopEntry> startable(std::string id, fs::path const& file)
{
    auto const keys = read_entry(file);
    auto type = keys.find("Type");
    auto exec = keys.find("Exec");
    if (type == keys.end() || type->second != "Application" || exec == keys.end())
        return std::nullopt;
    // A program that needs a terminal would run with none and be lost to the user.
    if (is_true(keys, "Hidden") || is_true(keys, "Terminal"))
        return std::nullopt;
    if (auto try_exec = keys.find("TryExec"); try_exec != keys.end() && !program_exists(try_exec->second))
        return std::nullopt;
    auto command = exec_command(exec->second);
    if (!command)
        return std::nullopt;
    return DesktopEntry { std::move(id), std::move(*command) };
}

// Every desktop file id with the file that the desktop reads for it (the first folder wins).
std::map<std::string, fs::path> entry_files()
{
    std::map<std::string, fs::path> files;
    for (auto const& folder : application_folders()) {
        std::error_code error;
        // The error code keeps a missing or unreadable folder from throwing: that folder is just
        // skipped, and the next one starts with a fresh code.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            fs::path const& file = it->path();
            if (file.extension() != ".desktop" || !it->is_regular_file(error))
                continue;
            // Entries in subfolders are known by their relative path with "-" for "/".
            std::string id = file.lexically_relative(folder).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            // emplace keeps the id seen first. Two files in one folder that map to the same id,
            // such as a/b.desktop and a-b.desktop, keep whichever the walk met first.
            files.emplace(std::move(id), file);
        }
    }
    return files;
}

}

std::vector<std::string> application_folders()
{
    std::string data_home = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset; when HOME is empty too, no user folder is added.
    if (data_home.empty() || data_home.front() != '/') {
        std::string const home = environment("HOME");
        data_home = home.empty() ? std::string() : home + "/.local/share";
    }
    std::string data_dirs = environment("XDG_DATA_DIRS");
    if (data_dirs.empty())
        data_dirs = "/usr/local/share:/usr/share";

    std::vector<std::string> folders;
    if (!data_home.empty())
        folders.push_back(data_home + "/applications");
    for (auto const& folder : split_folders(data_dirs))
        folders.push_back(folder + "/applications");
    return folders;
}

std::optional<std::vector<std::string>> exec_command(std::string_view exec)
{
    std::vector<std::string> arguments;
    std::string current;
    // in_argument is set once a blank has been passed and a new word has begun; kept decides
    // whether that word survives, so a word made only of field codes, like %U, is dropped.
    bool in_argument = false;
    // The argument holds something besides field codes (an empty quoted text counts).
    bool kept = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char const c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current += exec[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_argument && kept)
                arguments.push_back(std::move(current));
            current.clear();
            in_argument = kept = false;
            continue;
        }
        in_argument = true;
        if (c == '"') {
            quoted = kept = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            // A field code stands for files, addresses or the entry's own details, none of
            // which a program started by name is given.
            if (exec[++i] == '%') {
                current += '%';
                kept = true;
            }
        } else {
            // A % that is the last character also lands here and stays as a plain percent sign;
            // unquoted backslashes are likewise kept as they stand.
            current += c;
            kept = true;
        }
    }
    // An unclosed quote, as in code "file, makes the whole value invalid.
    if (quoted)
        return std::nullopt;
    if (in_argument && kept)
        arguments.push_back(std::move(current));
    // Example: code %F --new-window gives code and --new-window, while "" %U leaves one empty
    // argument and so gives none.
    if (arguments.empty() || arguments.front().empty())
        return std::nullopt;
    return arguments;
}

std::optional<DesktopEntry> find_desktop_entry(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    auto const files = entry_files();
    std::string const wanted_id = std::string(name) + ".desktop";
    // Ids come in the map's byte order, so Code.desktop is tried before code.desktop. An id that
    // matches but is not startable lets the search go on.
    for (auto const& [id, file] : files) {
        if (same_ignoring_case(id, wanted_id)) {
            if (auto entry = startable(id, file))
                return entry;
        }
    }
    // The second pass reads and parses every entry again. It compares only the last path part of
    // each program, so Exec=/opt/x/bin/Code matches the name code.
    for (auto const& [id, file] : files) {
        auto entry = startable(id, file);
        if (entry && same_ignoring_case(file_name_of(entry->command.front()), name))
            return entry;
    }
    return std::nullopt;
}

}
