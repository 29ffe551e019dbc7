// A Windows program for the tests of how the guard names wine's processes: it does to another
// program what a game launcher or a tool would, then runs until it is killed.
//
//   wine_launcher options PATH    starts PATH with its path given apart and only "-windowed" as
//                                 its command line, as many game launchers do; says "ended"
//                                 once that program has ended
//   wine_launcher decoys N OTHER PATH   starts PATH so, suspended, maps N one-page private
//                                 views of the file OTHER from its start into it below PATH's
//                                 image, then lets it run; says "ended" once it has ended,
//                                 also when it was closed before all were mapped
//   wine_launcher short PATH      writes PATH's 8.3 short form and ends
//   wine_launcher open PATH       opens PATH as a file and maps it whole as data
//   wine_launcher resource PATH   loads PATH as a library of resources only
//   wine_launcher library PATH    loads PATH as a library
//   wine_launcher image PATH      maps a view of PATH as an image (SEC_IMAGE)
//   wine_launcher copy PATH       maps a copy-on-write view of PATH
//   wine_launcher fork-exec PATH  makes a copy of this process (a fork) that runs PATH a second
//                                 later in wine's loader (an exec of the same loader file), saying
//                                 "forked PID"; runs on itself
//
// Started with "-windowed" as its whole command line (by `options`), it does what the
// environment says: DORV_LAUNCHER_THEN (resource, library, image or copy) to the file
// DORV_LAUNCHER_FILE. Standard output says "ready" once it has done what it was asked.
//
// fork-exec calls Linux itself (the instructions wine lets a program run as they are): it works
// only under wine on x86-64 Linux. (The same exec in the process itself is no way to run a
// program under wine: wine's server ends the process it knew by that id, which the new program
// then is.)

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using MapViewOfSection = LONG(NTAPI*)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, PLARGE_INTEGER, PSIZE_T, DWORD, ULONG, ULONG);

void say(char const* line)
{
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

[[noreturn]] void run_on()
{
    for (;;)
        Sleep(INFINITE);
}

// Does to `path` what `how` says; false when it could not.
bool take(std::wstring_view how, wchar_t const* path)
{
    if (how == L"open") {
        HANDLE const file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE const mapping = file == INVALID_HANDLE_VALUE ? nullptr : CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        return mapping != nullptr && MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) != nullptr;
    }
    if (how == L"resource")
        return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE) != nullptr;
    if (how == L"library")
        return LoadLibraryW(path) != nullptr;
    if (how == L"image" || how == L"copy") {
        HANDLE const file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD const protect = how == L"image" ? PAGE_READONLY | SEC_IMAGE : PAGE_WRITECOPY;
        HANDLE const mapping = file == INVALID_HANDLE_VALUE ? nullptr : CreateFileMappingW(file, nullptr, protect, 0, 0, nullptr);
        return mapping != nullptr && MapViewOfFile(mapping, how == L"image" ? FILE_MAP_READ : FILE_MAP_COPY, 0, 0, 0) != nullptr;
    }
    return false;
}

// Starts `path` with only "-windowed" as its command line; suspended when asked.
bool start_with_options(wchar_t const* path, DWORD flags, PROCESS_INFORMATION& started)
{
    wchar_t options[] = L"-windowed";
    STARTUPINFOW start {};
    start.cb = sizeof start;
    return CreateProcessW(path, options, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &start, &started) != 0;
}

[[noreturn]] void say_when_ended(HANDLE process)
{
    WaitForSingleObject(process, INFINITE);
    say("ended");
    run_on();
}

// Linux's own calls, as a program under wine may make them (Linux's long is 64 bits wide,
// Windows' 32).
using Word = long long;

Word linux_call(Word number, Word a = 0, Word b = 0, Word c = 0)
{
    Word result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

template<typename T>
Word word(T* pointer)
{
    return static_cast<Word>(reinterpret_cast<std::uintptr_t>(pointer));
}

constexpr Word k_read = 0;
constexpr Word k_open = 2;
constexpr Word k_close = 3;
constexpr Word k_nanosleep = 35;
constexpr Word k_fork = 57;
constexpr Word k_execve = 59;
constexpr Word k_exit = 60;
constexpr Word k_readlink = 89;

struct LinuxTime {
    Word seconds;
    Word nanoseconds;
};

std::string utf8(wchar_t const* text)
{
    int const size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// What an exec of wine's loader running `path` takes, made before any fork: the loader (this
// process's own program file), its arguments, and this process's environment without what
// ties it to this process's place in wine (its server connection, its image's range).
struct Exec {
    std::string loader;
    std::string program;
    std::string environment;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit Exec(wchar_t const* path)
        : program(utf8(path))
    {
        char link[4096];
        Word const n = linux_call(k_readlink, word("/proc/self/exe"), word(link), sizeof link - 1);
        loader.assign(link, n > 0 ? static_cast<std::size_t>(n) : 0);
        Word const fd = linux_call(k_open, word("/proc/self/environ"), 0);
        char buffer[65536];
        for (Word got; fd >= 0 && (got = linux_call(k_read, fd, word(buffer), sizeof buffer)) > 0;)
            environment.append(buffer, static_cast<std::size_t>(got));
        if (fd >= 0)
            linux_call(k_close, fd);
        argv = { loader.data(), program.data(), nullptr };
        for (std::size_t at = 0; at < environment.size();) {
            std::size_t const end = environment.find('\0', at);
            if (end == std::string::npos)
                break;
            std::string_view const entry(environment.data() + at, end - at);
            if (!entry.starts_with("WINESERVERSOCKET=") && !entry.starts_with("WINEPRELOADRESERVE="))
                envp.push_back(environment.data() + at);
            at = end + 1;
        }
        envp.push_back(nullptr);
    }

    [[noreturn]] void now()
    {
        linux_call(k_execve, word(loader.c_str()), word(argv.data()), word(envp.data()));
        linux_call(k_exit, 127);
        run_on();
    }
};

}

int wmain(int argc, wchar_t** argv)
{
    // Started with options only: the environment says what to do.
    if (argc == 1 && std::wstring_view(argv[0]) == L"-windowed") {
        wchar_t const* then = _wgetenv(L"DORV_LAUNCHER_THEN");
        wchar_t const* file = _wgetenv(L"DORV_LAUNCHER_FILE");
        if (then == nullptr || file == nullptr || !take(then, file))
            return 3;
        say("ready");
        run_on();
    }
    if (argc < 3)
        return 2;
    std::wstring_view const what = argv[1];
    wchar_t const* path = argv[argc - 1];
    if (what == L"options") {
        PROCESS_INFORMATION started {};
        if (!start_with_options(path, 0, started))
            return 3;
        say("ready");
        say_when_ended(started.hProcess);
    }
    if (what == L"decoys" && argc == 5) {
        auto const map_view = reinterpret_cast<MapViewOfSection>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtMapViewOfSection")));
        PROCESS_INFORMATION started {};
        if (map_view == nullptr || !start_with_options(path, CREATE_SUSPENDED, started))
            return 3;
        HANDLE const file = CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE const mapping = file == INVALID_HANDLE_VALUE ? nullptr : CreateFileMappingW(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
        if (mapping == nullptr)
            return 4;
        int const count = _wtoi(argv[2]);
        for (int i = 0; i < count; ++i) {
            PVOID base = reinterpret_cast<PVOID>(0x110000000ull + static_cast<ULONG_PTR>(i) * 0x10000);
            SIZE_T size = 4096;
            if (map_view(mapping, started.hProcess, &base, 0, 0, nullptr, &size, 2 /* ViewUnmap */, 0, PAGE_WRITECOPY) < 0) {
                // Closed while still waiting (a slow machine, a quick guard): it has ended all
                // the same.
                if (WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0)
                    say_when_ended(started.hProcess);
                return 5;
            }
        }
        ResumeThread(started.hThread);
        say("ready");
        say_when_ended(started.hProcess);
    }
    if (what == L"short") {
        wchar_t short_path[MAX_PATH];
        DWORD const n = GetShortPathNameW(path, short_path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return 3;
        std::fwprintf(stdout, L"%ls\n", short_path);
        return 0;
    }
    if (what == L"fork-exec") {
        Exec exec(path);
        Word const child = linux_call(k_fork);
        if (child == 0) {
            LinuxTime const second { 1, 0 };
            linux_call(k_nanosleep, word(&second), 0);
            exec.now();
        }
        if (child < 0)
            return 3;
        std::printf("forked %lld\n", child);
        std::fflush(stdout);
        run_on();
    }
    if (!take(what, path))
        return 3;
    say("ready");
    run_on();
}
