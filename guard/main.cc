#include "guard/modes.h"
#include "platform/process_io.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void end_process(int code)
{
    // Guard threads may still be running (detached); end without running destructors
    // under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}

#ifdef _WIN32
#include "platform/win32/text.h"

// Windows hands the arguments over as UTF-16; the narrow ones would pass through the code page.
int wmain(int argc, wchar_t** argv)
{
    dorv::platform::prepare_standard_output();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(dorv::platform::win32::to_utf8(argv[i]));
    end_process(dorv::guard_main(arguments));
}
#else
int main(int argc, char** argv)
{
    end_process(dorv::guard_main(argc, argv));
}
#endif
