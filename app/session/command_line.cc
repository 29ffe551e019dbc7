/*
 * Reads the program's arguments through the platform layer and checks them for the hidden switch.
 */
#include "app/session/command_line.h"

#include "platform/program_arguments.h"

namespace dorv::app {

bool wants_hidden(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        if (argument == k_hidden_switch)
            return true;
    }
    return false;
}

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    return platform::program_arguments(argc, argv);
}

}
