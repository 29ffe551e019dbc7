/*
 * Turns the process's UTF-16 command line into UTF-8 arguments, split by the system's own rules,
 * without the program name.
 */
#include "platform/program_arguments.h"

#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <shellapi.h>

namespace dorv::platform {

namespace win32 {

std::vector<std::string> command_line_arguments(wchar_t const* line)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line, &count);
    std::vector<std::string> out;
    if (words == nullptr)
        return out;
    // Starts at 1 to drop the program name; a line the system cannot split yields no arguments.
    for (int i = 1; i < count; ++i)
        out.push_back(to_utf8(words[i]));
    LocalFree(words);
    return out;
}

}

std::vector<std::string> program_arguments(int, char**) { return win32::command_line_arguments(GetCommandLineW()); }

}
