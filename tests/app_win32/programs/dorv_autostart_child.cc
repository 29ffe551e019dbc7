// Turns start at login on for itself, wherever the test copied it, and writes the path it read
// for itself into the file named by its argument (its standard output is `reg`'s too).
// Exit code 0 when that worked.

#include "app/system/autostart.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fstream>

int main()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count != 2)
        return 64;
    auto const path = dorv::app::own_program_path();
    if (!path) {
        std::fprintf(stderr, "%s\n", path.error().c_str());
        return 2;
    }
    std::ofstream(words[1], std::ios::binary) << *path;
    LocalFree(words);
    auto const done = dorv::app::set_autostart(true);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
