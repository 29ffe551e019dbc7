// A Windows program for the tests of how the guard names wine's processes: it does to another
// program what a game launcher or a tool would, then runs until it is killed.
//
//   wine_launcher options PATH    starts PATH with its path given apart and only "-windowed" as
//                                 its command line, as many game launchers do; says "ended"
//                                 once that program has ended
//   wine_launcher short PATH      writes PATH's 8.3 short form and ends
//   wine_launcher open PATH       opens PATH as a file and maps it whole as data
//   wine_launcher resource PATH   loads PATH as a library of resources only
//
// Standard output says "ready" once it has done so.

#include <windows.h>

#include <cstdio>
#include <string_view>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    std::wstring_view const what = argv[1];
    wchar_t const* path = argv[2];
    if (what == L"options") {
        wchar_t options[] = L"-windowed";
        STARTUPINFOW start {};
        start.cb = sizeof start;
        PROCESS_INFORMATION started {};
        if (!CreateProcessW(path, options, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &started))
            return 3;
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        WaitForSingleObject(started.hProcess, INFINITE);
        std::fputs("ended\n", stdout);
        std::fflush(stdout);
        for (;;)
            Sleep(INFINITE);
    } else if (what == L"short") {
        wchar_t short_path[MAX_PATH];
        DWORD const n = GetShortPathNameW(path, short_path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return 3;
        std::fwprintf(stdout, L"%ls\n", short_path);
        return 0;
    } else if (what == L"open") {
        HANDLE const file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        HANDLE const mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr || MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == nullptr)
            return 4;
    } else if (what == L"resource") {
        if (LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE) == nullptr)
            return 3;
    } else {
        return 2;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;)
        Sleep(INFINITE);
}
