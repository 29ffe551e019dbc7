/*
 * Reads environment variables as UTF-8 and chooses the program's default data folder.
 */
#include "platform/environment.h"

#include "platform/win32/text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace dorv::platform {

std::optional<std::string> environment_variable(std::string_view name)
{
    std::wstring const wide_name = win32::to_wide(name);
    SetLastError(ERROR_SUCCESS);
    // The last error is cleared first so a zero size can be told apart: it returns the length
    // needed, terminator included.
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // An empty value is set all the same; only a missing variable reports the error.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::string();
    }
    // When the value fits, the call returns its length without the terminator, so got < size;
    // otherwise it returns the larger size needed, and the loop tries again with that size.
    for (;;) {
        std::wstring value(size, L'\0');
        DWORD const got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (got == 0)
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
        if (got < size) {
            value.resize(got);
            return win32::to_utf8(value);
        }
        size = got; // it grew meanwhile
    }
}

std::filesystem::path default_data_dir()
{
    PWSTR folder = nullptr;
    // Used when the known-folder lookup fails; CoTaskMemFree below runs on every path and accepts
    // null.
    std::filesystem::path root = L"C:\\ProgramData";
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK && folder != nullptr)
        root = folder;
    CoTaskMemFree(folder);
    return root / L"Dorv";
}

}
