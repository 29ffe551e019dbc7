/*
 * Checks that only an argument exactly equal to --hidden asks for a hidden start, and that argv[0]
 * is not counted as an argument.
 */
#include "app/session/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv::app {
namespace {

TEST(StartupCommandLine, OnlyTheExactSwitchHides)
{
    struct Case {
        std::vector<std::string> arguments;
        bool hidden;
    };
    // Near misses: other case, one dash, a value, spaces around it, a trailing NUL byte (built
    // with an explicit length of 9 so the NUL is kept), a non-ASCII byte, and no dashes.
    Case const cases[] = {
        { {}, false },
        { { "--hidden" }, true },
        { { "--minimized", "--hidden" }, true },
        { { "--HIDDEN" }, false },
        { { "-hidden" }, false },
        { { "--hidden=1" }, false },
        { { " --hidden" }, false },
        { { "--hidden " }, false },
        { { std::string("--hidden\0", 9) }, false },
        { { "--hidden\xff" }, false },
        { { "hidden" }, false },
    };
    for (auto const& c : cases) {
        std::string shown;
        for (auto const& a : c.arguments)
            shown += "[" + a + "]";
        // Each argument is wrapped in brackets so empty or space-padded ones are visible in a
        // failure.
        EXPECT_EQ(wants_hidden(c.arguments), c.hidden) << shown;
    }
}

TEST(StartupCommandLine, TheProgramNameIsNotAnArgument)
{
    // argv[0] is itself --hidden, so a true result would show the program name had been taken as
    // an argument.
    char program[] = "--hidden";
    char first[] = "x";
    char* argv[] = { program, first, nullptr };
    EXPECT_EQ(command_line_arguments(2, argv), std::vector<std::string> { "x" });
    EXPECT_FALSE(wants_hidden(command_line_arguments(2, argv)));
}

}
}
