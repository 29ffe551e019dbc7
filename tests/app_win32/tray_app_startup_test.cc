// The tray app's Windows start-up, run as a program of its own (with the recording web view in
// place of the page): the main window shown unless started with "--hidden", the tray icon up,
// Quit ending the process with 0, a request from outside to close the tray's window or the
// restart manager's close ending it as Quit does, a second start handing over to the first and
// ending with 0, and a start-up that fails ending with 101 and saying so.

#include "app/system/app_folder.h"
#include "platform/environment.h"
#include "platform/win32/text.h"
#include "tests/app_win32/app_child.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/run_key.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace dorv::app {
namespace {

using app_win32_test::DesktopTurn;
using app_win32_test::k_run_key;
using app_win32_test::run_value;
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
    struct Message {
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
    };
    struct Case {
        char const* asker;
        std::vector<Message> messages;
    };
    // What `taskkill` without /F or an installer sends, and what the restart manager sends to
    // close an app whose files it replaces: the app ends with 0 and takes its icon along,
    // rather than running on without one.
    Case const cases[] = {
        { "a close request", { { WM_CLOSE, 0, 0 } } },
        { "the restart manager",
            { { WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP }, { WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP } } },
        { "the end of the session", { { WM_QUERYENDSESSION, 0, 0 }, { WM_ENDSESSION, TRUE, 0 } } },
    };
    for (Case const& c : cases) {
        TrayApp app({ "--hidden" });
        ASSERT_TRUE(app.started()) << app.child().err();
        ASSERT_EQ(app.state(), "main=hidden tray=yes");
        HWND const tray = tray_window_of(app.child().pid());
        ASSERT_NE(tray, nullptr);
        ASSERT_TRUE(notification_area_holds(tray));

        for (Message const& m : c.messages)
            ASSERT_TRUE(PostMessageW(tray, m.message, m.wparam, m.lparam)) << c.asker;
        EXPECT_EQ(app.child().wait(), 0U) << c.asker << ": " << app.child().err();
        EXPECT_FALSE(notification_area_holds(tray)) << c.asker;
    }
}

TEST(TrayAppStartUp, AnEndOfTheSessionCalledOffLeavesTheAppRunning)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    TrayApp app({ "--hidden" });
    ASSERT_TRUE(app.started()) << app.child().err();
    HWND const tray = tray_window_of(app.child().pid());
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(PostMessageW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP));
    ASSERT_TRUE(PostMessageW(tray, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP));
    // Answered in order: once the state comes back, both messages were handled.
    EXPECT_EQ(app.state(), "main=hidden tray=yes");
    EXPECT_TRUE(app.child().running());
    EXPECT_TRUE(notification_area_holds(tray));
    app.tell("quit");
    EXPECT_EQ(app.child().wait(), 0U);
}

// The Run key's value is shared with the start-at-login tests, which take turns through this
// lock too. The value is gone again at the end.
class RunKeyTurn : public app_win32_test::SessionTurn {
public:
    RunKeyTurn()
        : SessionTurn(L"Local\\dorv-app-tests-run-key", "the Run key")
    {
    }
    ~RunKeyTurn() { RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv"); }
};

// The app data folder can't be made for the test's length: a file has its place. What was
// there is set aside and put back.
class AppDataFolderTaken {
public:
    explicit AppDataFolderTaken(std::filesystem::path folder)
        : m_folder(std::move(folder))
        , m_aside(m_folder.wstring() + L".aside-" + std::to_wstring(GetCurrentProcessId()))
    {
        std::error_code error;
        m_moved = std::filesystem::exists(m_folder, error);
        if (m_moved)
            std::filesystem::rename(m_folder, m_aside, error);
        m_taken = !error && std::ofstream(m_folder) << "not a folder";
    }
    ~AppDataFolderTaken()
    {
        std::error_code error;
        std::filesystem::remove(m_folder, error);
        if (m_moved)
            std::filesystem::rename(m_aside, m_folder, error);
    }
    AppDataFolderTaken(AppDataFolderTaken const&) = delete;
    AppDataFolderTaken& operator=(AppDataFolderTaken const&) = delete;
    bool taken() const { return m_taken; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_aside;
    bool m_moved { false };
    bool m_taken { false };
};

std::size_t count_of(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(TrayAppStartUp, WhereItsFolderCantBeWrittenStartAtLoginStaysAsTheUserSetItAndTheUserIsTold)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    RunKeyTurn run_key;
    ASSERT_TRUE(run_key.held());
    std::optional<std::filesystem::path> const folder = app_data_folder();
    ASSERT_TRUE(folder);
    AppDataFolderTaken const taken(*folder);
    ASSERT_TRUE(taken.taken());

    std::wstring const users_own = L"\"C:\\Apps\\Dorv\\dorv.exe\" --hidden";
    struct Case {
        char const* choice;
        std::optional<std::wstring> value;
    };
    // Off (no value) and on: each start leaves it so, and says once why.
    Case const cases[] = { { "off", std::nullopt }, { "off", std::nullopt }, { "on", users_own } };
    for (Case const& c : cases) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv");
        if (c.value)
            app_win32_test::put_run_value(*c.value);
        TrayApp app({ "--hidden" });
        ASSERT_TRUE(app.started()) << app.child().err();
        EXPECT_EQ(app.state(), "main=hidden tray=yes");
        app.tell("quit");
        ASSERT_EQ(app.child().wait(), 0U) << app.child().err();

        auto const value = run_value();
        EXPECT_EQ(value ? std::optional(value->text) : std::nullopt, c.value) << "start at login " << c.choice << " was changed";
        std::string const err = app.child().err();
        std::string const notice = "Dorv can't save its settings in " + platform::path_to_utf8(*folder)
            + ", so start at login is left as it is. ";
        EXPECT_EQ(count_of(err, notice), 1U) << err;
        EXPECT_EQ(count_of(err, "(os error "), 1U) << err;
    }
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
