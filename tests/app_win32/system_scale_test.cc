// The app's windows at the screen's scale, in the numbers a user would measure: the main window
// centred, the seal card and the countdown in their corners. Runs with the rest at wine's 96 DPI,
// and again in a wine session of its own whose LogPixels is 144 (app_win32_at_144_dpi, which
// names the DPI it set in DORV_EXPECT_DPI), where wine draws everything half as large again.

#include "app/pages/app_config.h"
#include "app/desktop/countdown_window.h"
#include "app/desktop/seal_window.h"
#include "app/shell/win32/monitors.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/shell_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;

// The DPI the session was set to, when it names one.
std::optional<int> expected_dpi()
{
    wchar_t text[16] {};
    DWORD const length = GetEnvironmentVariableW(L"DORV_EXPECT_DPI", text, 16);
    if (length == 0 || length >= 16)
        return std::nullopt;
    return std::stoi(std::wstring(text, length));
}

int system_dpi()
{
    HDC const screen = GetDC(nullptr);
    int const dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// What the windows measure at a DPI, in physical pixels.
struct Measures {
    int dpi;
    int main_width, main_height;
    int card_width, card_height, card_from_right, card_from_bottom;
    int timer_width, timer_height, timer_from_right, timer_from_edge, timer_from_bottom;
};

constexpr Measures k_measures[] = {
    { 96, 860, 580, 380, 330, 396, 394, 212, 48, 232, 16, 112 },
    { 144, 1290, 870, 570, 495, 594, 591, 318, 72, 348, 24, 168 },
};

RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

using SystemScale = ShellOnWindows;

TEST_F(SystemScale, TheWindowsTakeTheirSizesAndCornersAtTheScreensScale)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    int const dpi = system_dpi();
    if (std::optional<int> const expected = expected_dpi()) {
        ASSERT_EQ(dpi, *expected) << "wine did not take the DPI the session was set to";
    }
    Measures const* m = nullptr;
    for (Measures const& one : k_measures) {
        if (one.dpi == dpi)
            m = &one;
    }
    if (m == nullptr)
        GTEST_SKIP() << "no measures written down for " << dpi << " DPI";

    MonitorArea const monitor = m_shell->monitors().at(0);
    EXPECT_DOUBLE_EQ(monitor.scale, dpi / 96.0);
    RECT const work = monitor_work_area(MonitorFromPoint(POINT { monitor.left, monitor.top }, MONITOR_DEFAULTTOPRIMARY)).value();

    // The main window, centred in the work area.
    ASSERT_TRUE(m_shell->create_window(k_main_window, k_main_window.page));
    RECT const main = rectangle_of(window_of("main"));
    EXPECT_EQ(main.right - main.left, m->main_width);
    EXPECT_EQ(main.bottom - main.top, m->main_height);
    EXPECT_LE(std::abs((main.left - work.left) - (work.right - main.right)), 1);
    EXPECT_LE(std::abs((main.top - work.top) - (work.bottom - main.bottom)), 1);

    // The seal card in the monitor's bottom-right corner.
    AppHandle const app(*m_shell);
    seal_app(app, "Steam", false, true);
    RECT const card = rectangle_of(window_of("seal"));
    EXPECT_EQ(card.right - card.left, m->card_width);
    EXPECT_EQ(card.bottom - card.top, m->card_height);
    EXPECT_EQ(card.left, monitor.left + monitor.width - m->card_from_right);
    EXPECT_EQ(card.top, monitor.top + monitor.height - m->card_from_bottom);

    // The countdown in each corner.
    int const right = monitor.left + monitor.width;
    int const bottom = monitor.top + monitor.height;
    struct Corner {
        char const* name;
        int x, y;
    };
    Corner const corners[] = {
        { "topRight", right - m->timer_from_right, monitor.top + m->timer_from_edge },
        { "topLeft", monitor.left + m->timer_from_edge, monitor.top + m->timer_from_edge },
        { "bottomLeft", monitor.left + m->timer_from_edge, bottom - m->timer_from_bottom },
        { "bottomRight", right - m->timer_from_right, bottom - m->timer_from_bottom },
    };
    for (Corner const& corner : corners) {
        show_timer(app, true, corner.name, true);
        RECT const timer = rectangle_of(window_of("timer"));
        EXPECT_EQ(timer.left, corner.x) << corner.name;
        EXPECT_EQ(timer.top, corner.y) << corner.name;
        EXPECT_EQ(timer.right - timer.left, m->timer_width) << corner.name;
        EXPECT_EQ(timer.bottom - timer.top, m->timer_height) << corner.name;
    }
}

}
}
