#include "app/system/launch.h"

#include "app/system/win32/child_process.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

// Starting a program by name never goes through the command interpreter: cmd expands %NAME%
// (and !NAME!) even inside quotes and stops quoting at a quote in the name, so no quoting makes
// an arbitrary name safe there. The look-up that the interpreter's `start` does is done here
// instead, with no interpreter:
//  1. the name must be a plain file name (no folder part, nothing a file name can't hold); a
//     name that doesn't end in ".exe" gets ".exe" added, so only program files are ever run
//     (a batch file would bring the interpreter back);
//  2. the folders of the search path (PATH), in order; relative entries are skipped, and so is
//     the working folder, so a file dropped where the app happens to run is never picked up;
//  3. the programs registered with the shell under App Paths, the user's before the machine's.
// The first program file found is started directly, once. A name found nowhere fails with the
// system's "file not found" text, so the page can say so (the interpreter would only have
// shown a message box nobody asked for).

namespace dorv::app {

namespace {

constexpr wchar_t const* k_app_paths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

Result<std::uint32_t> failure(std::string_view exe, DWORD code)
{
    return Result<std::uint32_t>::failure("Couldn't start " + std::string(exe) + ": " + platform::os_error_text(static_cast<int>(code)));
}

// Anything at the path, links followed, folders included.
bool something_at(std::filesystem::path const& path)
{
    HANDLE const handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

bool is_file(std::filesystem::path const& path)
{
    DWORD const attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ends_with_exe(std::wstring_view name)
{
    constexpr std::wstring_view suffix = L".exe";
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
        [](wchar_t a, wchar_t b) { return a == static_cast<wchar_t>(std::towlower(b)); });
}

bool is_plain_file_name(std::wstring_view name)
{
    if (name.empty())
        return false;
    return std::none_of(name.begin(), name.end(),
        [](wchar_t c) { return c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos; });
}

std::wstring unquoted(std::wstring text)
{
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::optional<std::filesystem::path> on_search_path(std::wstring const& file_name)
{
    auto const search_path = platform::environment_variable("PATH");
    if (!search_path)
        return std::nullopt;
    std::wstring const folders = platform::win32::to_wide(*search_path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(L';', start);
        if (end == std::wstring::npos)
            end = folders.size();
        std::filesystem::path const folder = unquoted(folders.substr(start, end - start));
        start = end + 1;
        if (folder.empty() || !folder.is_absolute())
            continue;
        std::filesystem::path const candidate = folder / file_name;
        if (is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> registered_app_path(std::wstring const& file_name)
{
    std::wstring const key = k_app_paths + file_name;
    for (HKEY root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE }) {
        // Asked for text, a REG_EXPAND_SZ value comes back expanded too (never with the size
        // of the expansion asked first, so a buffer is there from the start).
        DWORD const types = RRF_RT_REG_SZ;
        std::wstring value(MAX_PATH, L'\0');
        LSTATUS status = ERROR_MORE_DATA;
        for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
            DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
            status = RegGetValueW(root, key.c_str(), nullptr, types, nullptr, value.data(), &size);
            if (status == ERROR_SUCCESS)
                value.resize(size / sizeof(wchar_t));
            else if (status == ERROR_MORE_DATA)
                value.resize(std::max<std::size_t>(size / sizeof(wchar_t) + 1, value.size() * 2));
        }
        if (status != ERROR_SUCCESS)
            continue;
        while (!value.empty() && value.back() == L'\0')
            value.pop_back();
        std::filesystem::path const program = unquoted(value);
        if (program.is_absolute() && ends_with_exe(program.native()) && is_file(program))
            return program;
    }
    return std::nullopt;
}

// The program file the system offers for a name, or the error code that says why there is none.
std::optional<std::filesystem::path> find_program(std::string_view exe, DWORD& error)
{
    std::wstring file_name = platform::win32::to_wide(exe);
    if (!is_plain_file_name(file_name) || file_name.find(L'\uFFFD') != std::wstring::npos) {
        error = ERROR_INVALID_NAME;
        return std::nullopt;
    }
    if (!ends_with_exe(file_name))
        file_name += L".exe";
    if (auto found = on_search_path(file_name))
        return found;
    if (auto found = registered_app_path(file_name))
        return found;
    error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
}

}

Result<std::uint32_t> start_program(std::string_view exe, std::optional<std::string> const& path)
{
    std::filesystem::path program;
    if (path && !path->empty() && something_at(platform::path_from_utf8(*path))) {
        program = platform::path_from_utf8(*path);
    } else {
        DWORD error = 0;
        auto found = find_program(exe, error);
        if (!found)
            return failure(exe, error);
        program = std::move(*found);
    }
    win32::ChildProcess child;
    if (DWORD const error = win32::start_child(program, {}, child); error != 0)
        return failure(exe, error);
    // Nothing waits for the program: its handles go at once.
    return static_cast<std::uint32_t>(child.pid);
}

Status launch_program(std::string_view exe, std::optional<std::string> const& path)
{
    auto started = start_program(exe, path);
    return started ? Status() : Status::failure(started.error());
}

}
