// Which names a process list gives can be 8.3 short forms, and what the file system resolves
// one to.

#include "platform/win32/short_names.h"
#include "platform/win32/text.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

namespace dorv::win32_test {
namespace {

using platform::win32::can_be_short_name;
using platform::win32::long_file_name;

TEST(Win32ShortNames, OnlyAnEightDotThreeNameWithATildeCanBeAShortForm)
{
    struct Case {
        std::wstring_view name;
        bool can_be_short;
    };
    for (Case const& c : {
             Case { L"GAME~1.EXE", true },
             Case { L"game~y4r.exe", true }, // wine makes its own in any case it is typed
             Case { L"gAmE~Y4r.ExE", true },
             Case { L"GAMEST~1", true },
             Case { L"~.E", true },
             Case { L"PLAY~1.EX~", true },
             Case { L"CAF\u00c9~1.EXE", true }, // letters of the system's code page
             Case { L"game.exe", false },      // 8.3, but the system makes no other name for it
             Case { L"gamester-pro.exe", false },
             Case { L"GAMESTE~1.EXE", false }, // base of 9
             Case { L"GAME~1.EXEC", false },   // extension of 4
             Case { L"GAME~1.", false },
             Case { L".~1", false },
             Case { L"GAME~1.E.X", false },
             Case { L"GA E~1.EXE", false },
             Case { L"GA+E~1.EXE", false },
             Case { L"GA[E~1.EXE", false },
             Case { L"GAM*~1.EXE", false },
             Case { L"GAM?~1.EXE", false },
             Case { L"GAM\"~1.EXE", false },
             Case { L"GAM\u0001~1.EXE", false },
             Case { L"GAME~1.EXE ", false },
             Case { L"", false },
         }) {
        EXPECT_EQ(can_be_short_name(c.name), c.can_be_short) << platform::win32::to_utf8(c.name);
    }
}

// The look-up resolves a short form to the file's own name, gives back a name that is the
// file's own, and finds nothing else: no missing file, no wildcard that would match another.
TEST(Win32ShortNames, TheLongNameIsTheOneTheFileSystemResolvesTheShortFormTo)
{
    TempFolder bin;
    fs::path const game = sleeper_as(bin.path(), L"gamester-pro.exe");
    fs::path const look_alike = sleeper_as(bin.path(), L"GAME~1.EXE");
    fs::path const game_short = short_path(game);
    if (game_short.empty())
        GTEST_SKIP() << "no short names on this volume";
    ASSERT_TRUE(can_be_short_name(game_short.filename().native())) << game_short;

    EXPECT_EQ(long_file_name(game_short.native()), L"gamester-pro.exe");
    EXPECT_EQ(long_file_name(game.native()), L"gamester-pro.exe");
    EXPECT_EQ(long_file_name(look_alike.native()), L"GAME~1.EXE");
    EXPECT_EQ(long_file_name((bin.path() / L"game~1.exe").native()), L"GAME~1.EXE");
    EXPECT_EQ(long_file_name((bin.path() / L"GONE~1.EXE").native()), std::nullopt);
    EXPECT_EQ(long_file_name((bin.path() / L"GAMEST*").native()), std::nullopt);
    EXPECT_EQ(long_file_name((bin.path() / L"GAME~?.EXE").native()), std::nullopt);
    EXPECT_EQ(long_file_name((bin.path() / L"G<").native()), std::nullopt);

    // A folder path past MAX_PATH.
    fs::path deep = bin.path();
    while (deep.native().size() < MAX_PATH + 40)
        deep /= L"a-folder-with-a-long-name";
    fs::create_directories(deep);
    sleeper_as(deep, L"gamester-pro.exe");
    EXPECT_EQ(long_file_name((deep / game_short.filename()).native()), L"gamester-pro.exe");
}

}
}
