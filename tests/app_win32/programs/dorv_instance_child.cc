// A start of the tray app as far as the one-instance facility goes:
//   dorv_instance_child <key> [arguments...]
// claims <key> with its arguments and working folder. A later start that finds the name held
// hands itself over, prints "handed over" and ends with 0. One that becomes the first prints
// "first", then a line for every start handed to it, until it is ended.

#include "app/system/single_instance.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using dorv::platform::win32::to_utf8;

void say(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}

int main()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count < 2)
        return 64;
    std::string const key = to_utf8(words[1]);
    dorv::app::SecondStart self;
    for (int i = 2; i < count; ++i)
        self.arguments.push_back(to_utf8(words[i]));
    LocalFree(words);
    wchar_t folder[4096];
    DWORD const length = GetCurrentDirectoryW(4096, folder);
    if (length > 0 && length < 4096)
        self.working_folder = to_utf8(std::wstring_view(folder, length));

    auto const role = dorv::app::claim_single_instance(key, self, [](dorv::app::SecondStart start) {
        std::string line = "start from " + start.working_folder + ":";
        for (auto const& argument : start.arguments)
            line += " [" + argument + "]";
        say(line);
    });
    if (!role) {
        say("failed: " + role.error());
        return 1;
    }
    if (*role == dorv::app::InstanceRole::HandedOver) {
        say("handed over");
        return 0;
    }
    say("first");
    for (;;)
        Sleep(INFINITE);
}
