// A program the launch tests start under awkward names. It leaves a note that it ran, in the
// folder DORV_LAUNCH_NOTES, named after its process id: its own path, how many arguments it got,
// whether it has a console window, and whether it holds the test's event (DORV_LAUNCH_EVENT, a
// handle value the test made inheritable; a child that holds it signals it). Then it waits for
// the event named DORV_LAUNCH_HOLD before it ends, so the test sees it still running.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(wchar_t const* name)
{
    wchar_t value[1024];
    DWORD const length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::string utf8(std::wstring const& text)
{
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}

int main()
{
    wchar_t path[4096];
    DWORD const length = GetModuleFileNameW(nullptr, path, 4096);
    int arguments = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &arguments));

    std::wstring const event = variable(L"DORV_LAUNCH_EVENT");
    bool held_event = false;
    if (!event.empty()) {
        auto const value = static_cast<std::uintptr_t>(std::wcstoull(event.c_str(), nullptr, 10));
        held_event = SetEvent(reinterpret_cast<HANDLE>(value)) != FALSE;
    }

    std::string note = utf8(std::wstring(path, length)) + "\n";
    note += "arguments " + std::to_string(arguments) + "\n";
    note += GetConsoleWindow() != nullptr ? "console window\n" : "no console window\n";
    note += held_event ? "holds the event\n" : "holds no event\n";

    std::wstring const folder = variable(L"DORV_LAUNCH_NOTES");
    if (!folder.empty()) {
        std::wstring const name = folder + L"\\" + std::to_wstring(GetCurrentProcessId());
        HANDLE file = CreateFileW((name + L".part").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
            CloseHandle(file);
            // Whole or not at all: the test reads notes as soon as they appear.
            MoveFileExW((name + L".part").c_str(), (name + L".txt").c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }

    std::wstring const hold = variable(L"DORV_LAUNCH_HOLD");
    if (!hold.empty()) {
        HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
        if (release != nullptr) {
            WaitForSingleObject(release, 60000);
            CloseHandle(release);
        }
    }
    return 0;
}
