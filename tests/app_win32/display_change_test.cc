// The full-screen seal window when the screen changes after it was made: the window kept ready
// is made at one resolution and put to use at another, and a seal that is up follows a change.
// The countdown goes back into its corner of the screen as it is after a change; the main
// window, wherever the user left it, comes back onto the screen.
// Wine's virtual desktop stands in for the screen: its size changes as a monitor's resolution
// is changed (ChangeDisplaySettingsExW), and it tells every window so (WM_DISPLAYCHANGE).

#include "app/desktop/countdown_window.h"
#include "app/desktop/seal_window.h"
#include "app/guard_link/countdown_corner.h"
#include "app/desktop/page_commands.h"
#include "app/desktop/shell.h"
#include "app/desktop/tray_handlers.h"
#include "app/pages/app_config.h"
#include "app/pages/worker_pool.h"
#include "app/shell/win32/backend.h"
#include "app/shell/win32/monitors.h"
#include "tests/support/win32/recording_web_view.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/loop_turns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;

constexpr wchar_t k_desktops_key[] = L"Software\\Wine\\Explorer\\Desktops";

// A virtual desktop of wine's, named for this process and this test (a desktop of the same
// name keeps the size it was left at), that starts at `size` ("800x600").
class VirtualDesktop {
public:
    explicit VirtualDesktop(std::wstring const& size)
        : m_name(L"DorvDisplayChange" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++s_made))
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, k_desktops_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExW(key, m_name.c_str(), 0, REG_SZ, reinterpret_cast<BYTE const*>(size.c_str()),
            static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        m_desktop = CreateDesktopW(m_name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }
    ~VirtualDesktop()
    {
        if (m_desktop != nullptr)
            CloseDesktop(m_desktop);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, k_desktops_key, m_name.c_str());
    }
    VirtualDesktop(VirtualDesktop const&) = delete;
    VirtualDesktop& operator=(VirtualDesktop const&) = delete;

    // The calling thread's windows go to this desktop; before the thread has made any.
    bool enter() const { return m_desktop != nullptr && SetThreadDesktop(m_desktop); }

private:
    static inline int s_made = 0;
    std::wstring m_name;
    HDESK m_desktop { nullptr };
};

// As a user sets the screen's resolution.
bool set_resolution(int width, int height)
{
    DEVMODEW mode {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = static_cast<DWORD>(width);
    mode.dmPelsHeight = static_cast<DWORD>(height);
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    return ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

std::string text_of(RECT const& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + ","
        + std::to_string(r.bottom) + "]";
}

// Runs `body(shell, turn_until)` on a thread of its own in a virtual desktop that starts at
// `size`: that thread is the shell's main thread, its windows the desktop's. `turn_until(done)`
// turns the shell's loop until `done` holds.
template<typename Body>
void on_virtual_desktop(std::wstring const& size, Body body)
{
    VirtualDesktop desktop(size);
    std::thread([&] {
        ASSERT_TRUE(desktop.enter()) << "no virtual desktop here";
        RecordingWebViews views;
        AppContext context;
        WorkerPool pool;
        Commands commands { pool, CommandServices {} };
        auto made = Backend::create(views.maker(), UniqueIcon());
        ASSERT_TRUE(made) << made.error();
        Backend& backend = **made;
        Shell shell(context, page_commands_bridge(commands), std::move(*made));
        body(shell, [&](auto done) { return app_win32_test::turn_until(backend, done); });
    }).join();
}

TEST(DisplayChange, TheFullScreenSealCoversTheScreenAsItIsWhenItOpensAndWhileItIsUp)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    on_virtual_desktop(L"800x600", [](Shell& shell, auto turn_until) {
        ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);

        // The window kept ready is made at 800 × 600; then the resolution goes up.
        prepare_seal_window(shell);
        ASSERT_TRUE(turn_until([&] { return shell.page_ready("seal-spare"); }));
        HWND const seal = window_handle(*shell.native_window("seal-spare"));
        EXPECT_EQ(text_of(rectangle_of(seal)), "[0,0,800,600]");
        ASSERT_TRUE(set_resolution(1280, 720));
        ASSERT_TRUE(turn_until([] { return GetSystemMetrics(SM_CXSCREEN) == 1280; }));

        seal_app(AppHandle(shell), "Steam", false, false);
        ASSERT_TRUE(turn_until([&] { return shell.visible("seal"); }));
        ASSERT_EQ(window_handle(*shell.native_window("seal")), seal) << "the window kept ready is the one put to use";
        EXPECT_EQ(text_of(rectangle_of(seal)), "[0,0,1280,720]");

        // Changed while the seal is up: it follows.
        ASSERT_TRUE(set_resolution(1024, 768));
        EXPECT_TRUE(turn_until([&] { return text_of(rectangle_of(seal)) == "[0,0,1024,768]"; }))
            << text_of(rectangle_of(seal));
        EXPECT_TRUE(shell.visible("seal"));
    });
}

// The system tells every top-level window that the screen changed; wine's X driver doesn't
// for a change of mode, so the test does it as the system would.
void tell_of_display_change(HWND window)
{
    PostMessageW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
}

std::string text_of(PhysicalPoint point) { return "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")"; }

TEST(DisplayChange, TheCountdownGoesBackIntoItsCornerOfTheScreenAsItIsNow)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    on_virtual_desktop(L"1920x1080", [](Shell& shell, auto turn_until) {
        AppHandle const app(shell);
        auto place_of = [&](HWND window) {
            RECT const r = rectangle_of(window);
            return PhysicalPoint { r.left, r.top };
        };

        struct Case {
            char const* corner;
            int width;
            int height;
        };
        // From the virtual desktop's 1920 × 1080, where the top-right countdown is at
        // [1688,16,1900,64] at scale 1: off a screen 1280 wide once it shrinks. Then a screen
        // that grows taller.
        Case const cases[] = { { "topRight", 1280, 720 }, { "bottomLeft", 1024, 768 } };
        ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
        for (Case const& c : cases) {
            show_timer(app, true, c.corner, true);
            ASSERT_TRUE(shell.has_window("timer"));
            HWND const timer = window_handle(*shell.native_window("timer"));
            EXPECT_EQ(text_of(place_of(timer)), text_of(timer_position(*shell.current_monitor("timer"), c.corner))) << c.corner;

            ASSERT_TRUE(set_resolution(c.width, c.height)) << c.width << " x " << c.height;
            ASSERT_TRUE(turn_until([&] { return GetSystemMetrics(SM_CXSCREEN) == c.width; }));
            tell_of_display_change(timer);
            auto const in_corner = [&] { return place_of(timer) == timer_position(*shell.current_monitor("timer"), c.corner); };
            EXPECT_TRUE(turn_until(in_corner)) << c.corner << ": " << text_of(rectangle_of(timer)) << " on " << c.width
                                               << " x " << c.height;
            // Unasked, the poller's next pass leaves it there.
            show_timer(app, true, c.corner, false);
            EXPECT_TRUE(in_corner()) << c.corner;
        }

        // Dragged by the user near the bottom-right corner: it keeps its distances from that
        // corner, on the screen as it is now.
        HWND const timer = window_handle(*shell.native_window("timer"));
        SetWindowPos(timer, nullptr, 700, 600, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(timer, WM_EXITSIZEMOVE, 0, 0); // as the system's move loop ends
        ASSERT_TRUE(set_resolution(800, 600));
        ASSERT_TRUE(turn_until([] { return GetSystemMetrics(SM_CXSCREEN) == 800; }));
        tell_of_display_change(timer);
        PhysicalPoint const kept { 800 - (1024 - 700), 600 - (768 - 600) };
        EXPECT_TRUE(turn_until([&] { return place_of(timer) == kept; })) << text_of(rectangle_of(timer));
        show_timer(app, false, "bottomLeft", false);
        EXPECT_FALSE(IsWindow(timer));
    });
}

// The main window where the user dragged it, near the bottom-right corner: a smaller screen
// would leave it partly off, so it comes back by the shortest way, its size kept (one larger
// than the screen, as at a scale of 1.5, to its top-left corner); one wholly on the screen stays
// where it is; a hidden one is on the screen when it is shown again.
TEST(DisplayChange, TheMainWindowComesBackOntoAScreenThatShrank)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    on_virtual_desktop(L"1920x1080", [](Shell& shell, auto turn_until) {
        AppHandle const app(shell);
        ASSERT_TRUE(shell.create_window(k_main_window, k_main_window.page));
        show_main_window(app);
        ASSERT_TRUE(turn_until([&] { return shell.visible("main"); }));
        HWND const main = window_handle(*shell.native_window("main"));
        RECT const made = rectangle_of(main);
        int const width = made.right - made.left;
        int const height = made.bottom - made.top;
        auto drag_to = [&](int x, int y) {
            SetWindowPos(main, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            SendMessageW(main, WM_EXITSIZEMOVE, 0, 0); // as the system's move loop ends
        };
        auto change_to = [&](int screen_width, int screen_height) {
            ASSERT_TRUE(set_resolution(screen_width, screen_height)) << screen_width << " x " << screen_height;
            ASSERT_TRUE(turn_until([&] { return GetSystemMetrics(SM_CXSCREEN) == screen_width; }));
            tell_of_display_change(main);
        };
        // Where a window dragged to (x, y) belongs on the work area as it is now: at scale 1, on
        // 1280 × 720 with no taskbar, [420,140,1280,720] for (1000, 450).
        auto brought_back = [&](int x, int y) {
            RECT const work = monitor_work_area(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST)).value();
            int const left = std::max<int>(work.left, std::min<int>(x, work.right - width));
            int const top = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
            return text_of(RECT { left, top, left + width, top + height });
        };

        drag_to(1000, 450);
        change_to(1280, 720);
        EXPECT_TRUE(turn_until([&] { return text_of(rectangle_of(main)) == brought_back(1000, 450); }))
            << text_of(rectangle_of(main)) << ", not " << brought_back(1000, 450);

        drag_to(40, 30);
        change_to(1024, 768);
        // The message was posted before these turns: it has been handled once they are done.
        int turns = 0;
        turn_until([&] { return ++turns > 2; });
        // Where it fits (at scale 1) it stays at [40,30,900,610]: nothing moved it.
        EXPECT_EQ(text_of(rectangle_of(main)), brought_back(40, 30));

        drag_to(1500, 700);
        shell.hide_window("main");
        change_to(1280, 720);
        turns = 0;
        turn_until([&] { return ++turns > 2; });
        show_main_window(app);
        ASSERT_TRUE(turn_until([&] { return shell.visible("main"); }));
        EXPECT_EQ(text_of(rectangle_of(main)), brought_back(1500, 700));
    });
}

}
}
