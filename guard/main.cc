#include "guard/modes.h"
#include "platform/process_io.h"
#include "platform/program_arguments.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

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

int main(int argc, char** argv)
{
    dorv::platform::prepare_standard_output();
    end_process(dorv::guard_main(dorv::platform::program_arguments(argc, argv)));
}
