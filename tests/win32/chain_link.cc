// A child program for the tests: one link of a chain that hands itself on to a new process and
// ends. Run as `<name>.exe INTERVAL_MS`, it waits INTERVAL_MS (0: not at all), starts a copy of
// itself with the same arguments and ends. Each link writes one byte to its standard output,
// which it passes on: the test reads the chain's progress there, and the end of file once
// every link has ended.

#include <windows.h>

#include <string>

#include <cstdlib>

int main(int argc, char** argv)
{
    DWORD const interval = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 0;
    HANDLE const out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, "+", 1, &written, nullptr);
    if (interval > 0)
        Sleep(interval);

    wchar_t self[32768];
    DWORD const length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (length == 0 || length >= std::size(self))
        return 2;
    std::wstring command = L"\"" + std::wstring(self, length) + L"\" " + std::to_wstring(interval);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started {};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started))
        return 3;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}
