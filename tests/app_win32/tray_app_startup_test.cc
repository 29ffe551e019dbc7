// The tray app's Windows start-up, run as a program of its own (with the recording web view in
// place of the page): the main window shown unless started with "--hidden", the tray icon up,
// Quit ending the process with 0, a request from outside to close the tray's window ending it
// as Quit does, a second start handing over to the first and ending with 0, and a start-up
// that fails ending with 101 and saying so.

#include "tests/app_win32/app_child.h"
#include "tests/app_win32/desktop_turn.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <optional>
#include <string>

namespace dorv::app {
namespace {

using app_win32_test::DesktopTurn;
using win32_test::built_program;
using win32_test::Child;
using win32_test::Pipes;
using namespace std::chrono_literals;

// A running tray app that answers on its standard input (programs/dorv_tray_app_child.cc).
class TrayApp : public app_win32_test::AppChild {
public:
    explicit TrayApp(std::vector<std::string> const& arguments)
        : AppChild("dorv_tray_app_child.exe", arguments)
    {
    }

    std::string state()
    {
        tell("state");
        return line().value_or("(no answer)");
    }
};

TEST(TrayAppStartUp, AFailedStartUpEndsWith101AndSaysWhy)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    Child app(built_program("dorv_tray_app_child.exe"), { "--no-web-view" });
    EXPECT_EQ(app.wait(), 101U);
    EXPECT_EQ(app.err().rfind("Dorv couldn't start: ", 0), 0U) << app.err();
}

TEST(TrayAppStartUp, TheMainWindowShowsUnlessHiddenAndQuitEndsWith0)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    struct Case {
        std::vector<std::string> arguments;
        char const* state;
    };
    Case const cases[] = {
        { {}, "main=shown tray=yes" },
        { { "--hidden" }, "main=hidden tray=yes" },
        // Only the exact switch keeps it hidden.
        { { "--Hidden", "hidden", "--hidden=1" }, "main=shown tray=yes" },
    };
    for (Case const& c : cases) {
        TrayApp app(c.arguments);
        ASSERT_TRUE(app.started()) << app.child().err();
        EXPECT_EQ(app.state(), c.state) << testing::PrintToString(c.arguments);
        app.tell("quit");
        EXPECT_EQ(app.child().wait(), 0U) << app.child().err();
    }
}

// The hidden window of the process's tray icon.
HWND tray_window_of(std::uint32_t pid)
{
    struct Search {
        std::uint32_t pid;
        HWND found;
    } search { pid, nullptr };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] {};
            GetClassNameW(window, name, 64);
            if (owner != s.pid || std::wstring_view(name) != L"DorvTrayIconWindow")
                return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool notification_area_holds(HWND window)
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(TrayAppStartUp, ACloseRequestToTheTrayEndsTheAppAsQuitDoes)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    TrayApp app({ "--hidden" });
    ASSERT_TRUE(app.started()) << app.child().err();
    ASSERT_EQ(app.state(), "main=hidden tray=yes");
    HWND const tray = tray_window_of(app.child().pid());
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(notification_area_holds(tray));

    // What `taskkill` without /F, an installer or the restart manager sends: the app ends with
    // 0 and takes its icon along, rather than running on without one.
    ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
    EXPECT_EQ(app.child().wait(), 0U) << app.child().err();
    EXPECT_FALSE(notification_area_holds(tray));
}

TEST(TrayAppStartUp, ASecondStartBringsTheFirstsMainWindowUpAndEndsWith0)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    TrayApp first({ "--hidden" });
    ASSERT_TRUE(first.started()) << first.child().err();
    ASSERT_EQ(first.state(), "main=hidden tray=yes");

    // "--hidden" on the second start does not keep the window hidden.
    Child second(built_program("dorv_tray_app_child.exe"), { "--hidden" });
    EXPECT_EQ(second.wait(), 0U) << second.err();
    EXPECT_TRUE(second.out().empty()) << "the second start never ran the app: " << second.out();
    EXPECT_TRUE(win32_test::wait_until([&] { return first.state() == "main=shown tray=yes"; }));
    EXPECT_TRUE(first.child().running());

    first.tell("quit");
    EXPECT_EQ(first.child().wait(), 0U);
}

}
}
