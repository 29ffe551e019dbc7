/*
 * Copies the command-line arguments, all but argv[0], into strings for the caller.
 */
#include "platform/program_arguments.h"

namespace dorv::platform {

std::vector<std::string> program_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

}
