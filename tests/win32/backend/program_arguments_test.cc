// The program's arguments, read from the wide command line as UTF-8.

#include "platform/program_arguments.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace dorv::win32_test {
namespace {

// Run only as the child of the test below: writes each argument it was given in brackets.
TEST(Win32ProgramArguments, DISABLED_WriteOwnArguments)
{
    for (auto const& argument : platform::program_arguments(0, nullptr))
        std::printf("[%s]\n", argument.c_str());
}

TEST(Win32ProgramArguments, ComeFromTheWideCommandLineAsUtf8)
{
    // No code page holds both letters: narrow arguments would lose them.
    std::string const letters = "D\xc3\xb6rv \xe6\x97\xa5\xe6\x9c\xac";
    Child child(built_program("dorv_win32_tests.exe"),
        { "--gtest_filter=Win32ProgramArguments.DISABLED_WriteOwnArguments", "--gtest_also_run_disabled_tests", letters,
            "a \"quoted\" word", "" });
    ASSERT_EQ(child.wait(), 0u) << child.err();
    std::string const out = child.out();
    EXPECT_NE(out.find("[--gtest_also_run_disabled_tests]"), std::string::npos) << out;
    EXPECT_NE(out.find("[" + letters + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("[a \"quoted\" word]"), std::string::npos) << out;
    EXPECT_NE(out.find("[]"), std::string::npos) << out;
}

}
}
