// The activity probe on the Windows desktop: windows that a test program makes (shown,
// minimised, hidden, too narrow, covered, partly covered, with a child control, cloaked), the
// window in front, and the time since the last input. Screen places are in pixels of wine's
// 1280 x 800 screen; every window lies wholly on it.

#include "app/system/activity_probe.h"
#include "app/system/win32/tick_count.h"
#include "tests/app_win32/desktop_turn.h"

#include <gtest/gtest.h>

#include <dwmapi.h>

#include <algorithm>

namespace dorv::app {
namespace {

using app_win32_test::DesktopTurn;
using app_win32_test::TestWindows;
using win32_test::wait_until;
using Requests = std::vector<std::string>;

std::size_t times_listed(std::vector<std::uint32_t> const& pids, std::uint32_t pid)
{
    return static_cast<std::size_t>(std::count(pids.begin(), pids.end(), pid));
}

HWND top_level_at(int x, int y)
{
    HWND const hit = WindowFromPoint(POINT { x, y });
    return hit != nullptr ? GetAncestor(hit, GA_ROOT) : nullptr;
}

TEST(ActivityProbe, OnlyShownUnminimisedWindowsOfAtLeast40By40Count)
{
    DesktopTurn const turn;
    struct Case {
        char const* request; // "X,Y,W,H[,FLAG]" for programs/dorv_probe_windows.cc
        bool counts;
    };
    Case const cases[] {
        { "100,100,200,200", true },
        { "350,100,40,40", true },
        { "450,100,39,400", false },
        { "550,600,400,39", false },
        { "550,100,200,200,minimised", false },
        { "800,100,200,200,hidden", false },
    };
    std::vector<std::unique_ptr<TestWindows>> made;
    for (Case const& c : cases) {
        made.push_back(std::make_unique<TestWindows>(Requests { c.request }));
        ASSERT_TRUE(made.back()->ready()) << c.request;
    }
    ActivityProbe probe;
    ASSERT_TRUE(probe.connected());
    auto const pids = probe.visible_pids();
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(times_listed(pids, made[i]->pid()), cases[i].counts ? 1u : 0u) << cases[i].request;
}

TEST(ActivityProbe, AWindowCountsOnlyWhereAProbePointShowsIt)
{
    DesktopTurn const turn;
    // Three windows of 200 x 200, each with a top-most cover over it: wholly covered; covered
    // but for a strip 30 pixels wide on the left, where the probe column at 0.1 (20 pixels in)
    // falls; covered but for a strip of 15, left of that column.
    TestWindows const covered(Requests { "100,100,200,200" });
    TestWindows const partly(Requests { "400,100,200,200" });
    TestWindows const strip(Requests { "700,100,200,200" });
    TestWindows const covers(Requests { "90,90,220,220,topmost", "430,90,180,220,topmost", "715,90,195,220,topmost" });
    ASSERT_TRUE(covered.ready() && partly.ready() && strip.ready() && covers.ready());
    ASSERT_EQ(top_level_at(200, 200), covers.window(0));
    ASSERT_EQ(top_level_at(410, 200), partly.window());
    ASSERT_EQ(top_level_at(705, 200), strip.window()) << "the narrow strip should show the window";

    auto const pids = ActivityProbe().visible_pids();
    EXPECT_EQ(times_listed(pids, covered.pid()), 0u) << "wholly covered";
    EXPECT_EQ(times_listed(pids, partly.pid()), 1u) << "shows at one probe column";
    EXPECT_EQ(times_listed(pids, strip.pid()), 0u) << "shows only where no probe point falls";
    EXPECT_EQ(times_listed(pids, covers.pid()), 1u) << "the covers, listed once for three windows";
}

TEST(ActivityProbe, AChildControlUnderTheProbePointsCountsForItsWindow)
{
    DesktopTurn const turn;
    TestWindows const windows(Requests { "100,100,200,200,child" });
    ASSERT_TRUE(windows.ready());
    // Every probe point lands on the button that fills the window.
    ASSERT_EQ(WindowFromPoint(POINT { 200, 200 }), windows.child());
    EXPECT_EQ(times_listed(ActivityProbe().visible_pids(), windows.pid()), 1u);
}

TEST(ActivityProbe, TwoWindowsOfOneProgramListItOnceInFrontOfWindowsBelow)
{
    DesktopTurn const turn;
    TestWindows const below(Requests { "100,100,200,200" });
    TestWindows const two(Requests { "100,400,200,200,topmost", "400,400,200,200" });
    ASSERT_TRUE(below.ready() && two.ready());
    auto const pids = ActivityProbe().visible_pids();
    EXPECT_EQ(times_listed(pids, two.pid()), 1u);
    auto const first = std::find(pids.begin(), pids.end(), two.pid());
    auto const second = std::find(pids.begin(), pids.end(), below.pid());
    ASSERT_NE(second, pids.end());
    // The top-most window comes first in the order from the top.
    EXPECT_LT(first, second);
}

TEST(ActivityProbe, ACloakedWindowDoesNotCount)
{
    DesktopTurn const turn;
    TestWindows const windows(Requests { "100,100,200,200,cloaked" });
    ASSERT_TRUE(windows.ready());
    DWORD cloaked = 0;
    HRESULT const asked = DwmGetWindowAttribute(windows.window(), DWMWA_CLOAKED, &cloaked, sizeof cloaked);
    if (asked != S_OK || cloaked == 0) {
        GTEST_SKIP() << "this desktop window manager can't cloak a window (DwmGetWindowAttribute answered 0x" << std::hex
                     << static_cast<unsigned long>(asked) << ", cloaked " << cloaked << ")";
    }
    EXPECT_EQ(times_listed(ActivityProbe().visible_pids(), windows.pid()), 0u);
}

TEST(ActivityProbe, TheWindowInFrontNamesItsProgram)
{
    DesktopTurn const turn;
    ActivityProbe probe;
    TestWindows const first(Requests { "100,100,200,200,foreground" });
    ASSERT_TRUE(first.ready());
    EXPECT_TRUE(wait_until([&] { return probe.foreground_pid() == first.pid(); }));
    TestWindows const second(Requests { "400,100,200,200,foreground" });
    ASSERT_TRUE(second.ready());
    EXPECT_TRUE(wait_until([&] { return probe.foreground_pid() == second.pid(); }));
}

TEST(ActivityProbe, IdleTimeIsTheTimeSinceTheLastInput)
{
    DesktopTurn const turn;
    // Wine follows input only while one of its windows exists.
    TestWindows const windows(Requests { "100,100,200,200" });
    ASSERT_TRUE(windows.ready());
    ActivityProbe probe;
    LASTINPUTINFO before { sizeof(LASTINPUTINFO), 0 };
    ASSERT_TRUE(GetLastInputInfo(&before));
    // No test sends input while it isn't its turn, so the idle time grows.
    ASSERT_TRUE(wait_until([&] { return probe.idle_ms() >= 300; })) << probe.idle_ms();

    INPUT move {};
    move.type = INPUT_MOUSE;
    move.mi.dwFlags = MOUSEEVENTF_MOVE; // by 0 pixels: input, but the pointer stays
    ASSERT_EQ(SendInput(1, &move, sizeof move), 1u);
    LASTINPUTINFO after { sizeof(LASTINPUTINFO), 0 };
    bool const recorded = wait_until(
        [&] { return GetLastInputInfo(&after) && after.dwTime != before.dwTime; }, std::chrono::seconds(5));
    if (!recorded)
        GTEST_SKIP() << "the system did not record the injected input as the last input";
    EXPECT_LT(probe.idle_ms(), 300u);
}

TEST(ActivityProbe, IdleTimeIsRightAcrossTheTickCountsWrap)
{
    EXPECT_EQ(ticks_between(1000, 1500), 500u);
    EXPECT_EQ(ticks_between(1500, 1500), 0u);
    // An input 5000 ms before the counter wraps, measured 100 ms after the wrap.
    EXPECT_EQ(ticks_between(0xFFFFFFFFu - 4999u, 100), 5100u);
}

}
}
