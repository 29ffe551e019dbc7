#include "guard/modes.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    int const code = dorv::guard_main(argc, argv);
    // Guard threads may still be running (detached); end without running destructors
    // under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
