// The countdown window under Xvfb: made hidden, placed in its corner of the monitor, shown
// without taking the focus, moved only when the corner changes, closed when not wanted.

#include "app/desktop/countdown_window.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After gtest: X11's macros clash with its names.
#include <gdk/gdkx.h>

#include <algorithm>

namespace dorv::app {
namespace {

using wintest::shared_shell;
using wintest::spin_until;

// Every test shares one shell; TearDown closes the timer window after each test, so the next test
// starts with no timer window.
class CountdownWindow : public ::testing::Test {
protected:
    // Only the call's effect matters: the shared shell is ready before the first test runs. The
    // result is dropped.
    static void SetUpTestSuite() { shared_shell(); }

    void TearDown() override
    {
        // Hides the timer whatever state the test left it in. The wait below makes sure the window
        // is really gone before the next test opens a new one.
        show_timer(shell(), false, "topRight", false);
        spin_until([] { return gtk_window_of(shared_shell(), "timer") == nullptr; });
    }

    static Shell& shell() { return shared_shell(); }

    // Polls until the X geometry reports the window as viewable, exactly at x,y and exactly 212 by
    // 48. It returns false if spin_until gives up first.
    static bool shown_at(int x, int y)
    {
        return spin_until([&] {
            auto const now = wintest::x_geometry(gtk_window_of(shell(), "timer"));
            return now && now->viewable && now->x == x && now->y == y && now->width == 212 && now->height == 48;
        });
    }

    static std::string geometry_text() { return wintest::x_geometry_text(gtk_window_of(shell(), "timer")); }
};

TEST_F(CountdownWindow, OpensInEachCornerOfTheMonitor)
{
    // Xvfb's one monitor: 1280 × 800 at scale 1.
    struct Case {
        char const* corner;
        int x, y;
    } const cases[] = {
        { "topRight", 1048, 16 },
        { "topLeft", 16, 16 },
        { "bottomLeft", 16, 688 },
        { "bottomRight", 1048, 688 },
        { "TopLeft", 1048, 16 },
    };
    // Each pass opens and then closes the window, so every case places a fresh window. The
    // capitalised "TopLeft" is expected at the top-right position: corner names match with their
    // letter case, and this unknown one lands top right.
    for (Case const& c : cases) {
        show_timer(shell(), true, c.corner, true);
        GtkWindow* window = gtk_window_of(shell(), "timer");
        ASSERT_NE(window, nullptr) << c.corner;
        EXPECT_EQ(shell().page_address("timer"), "dorv://app/timer.html");
        EXPECT_STREQ(gtk_window_get_title(window), "Dorv timer");
        EXPECT_FALSE(gtk_window_get_decorated(window));
        EXPECT_FALSE(gtk_window_get_resizable(window));
        EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
        // Placement reaches X asynchronously, so this is polled rather than read once. The
        // geometry text explains a failure.
        EXPECT_TRUE(shown_at(c.x, c.y)) << c.corner << ": " << geometry_text();
        // The window manager's own state list must show that the window is kept above others and
        // kept off the taskbar.
        auto const states = wintest::x_wm_states(window);
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
        show_timer(shell(), false, c.corner, false);
        // Checked without polling: the window is already gone when show_timer returns with false.
        EXPECT_EQ(gtk_window_of(shell(), "timer"), nullptr) << c.corner;
    }
}

TEST_F(CountdownWindow, ShownWithoutTakingTheFocusOnATransparentVisual)
{
    // Something else has the focus, as the user's program would.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 200);
    gtk_widget_show(other);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(other); }));
    GdkWindow* other_surface = gtk_widget_get_window(other);
    // Gives the other window the X input focus directly. The wait below confirms that the focus
    // starts with it before the timer appears.
    XSetInputFocus(GDK_WINDOW_XDISPLAY(other_surface), GDK_WINDOW_XID(other_surface), RevertToParent, CurrentTime);
    ASSERT_TRUE(spin_until([&] { return wintest::x_input_focus() == GDK_WINDOW_XID(other_surface); }));

    show_timer(shell(), true, "topLeft", true);
    ASSERT_TRUE(shown_at(16, 16)) << geometry_text();
    // A predicate that is never true just runs the loop for 200 ms, so a late focus grab by the
    // timer would have time to show.
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(wintest::x_input_focus(), GDK_WINDOW_XID(other_surface));

    GtkWidget* timer = GTK_WIDGET(gtk_window_of(shell(), "timer"));
    // gdk_screen_get_rgba_visual returns null when the screen has no alpha visual; only then is
    // the visual check skipped.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(timer))) {
        EXPECT_EQ(gtk_widget_get_visual(timer), rgba);
    }
    // Destroyed so that this window does not stay around for later tests.
    gtk_widget_destroy(other);
}

TEST_F(CountdownWindow, MovesOnlyWhenTheCornerChanges)
{
    show_timer(shell(), true, "topRight", true);
    ASSERT_TRUE(shown_at(1048, 16)) << geometry_text();
    GtkWindow* const window = gtk_window_of(shell(), "timer");

    // The user drags the pill away: later passes with the same corner leave it there.
    gtk_window_move(window, 500, 300);
    ASSERT_TRUE(shown_at(500, 300)) << geometry_text();
    show_timer(shell(), true, "topRight", false);
    // Same corner again: the window is not moved back, and the same GtkWindow is kept rather than
    // made again.
    EXPECT_TRUE(shown_at(500, 300)) << geometry_text();
    EXPECT_EQ(gtk_window_of(shell(), "timer"), window);

    // A new corner moves the same window into that corner.
    show_timer(shell(), true, "bottomLeft", true);
    EXPECT_TRUE(shown_at(16, 688)) << geometry_text();
    EXPECT_EQ(gtk_window_of(shell(), "timer"), window);
}

TEST_F(CountdownWindow, CloseWithoutAWindowDoesNothingAndPollerThreadWorks)
{
    // Closing when no timer exists must do nothing.
    show_timer(shell(), false, "topRight", false);
    EXPECT_EQ(gtk_window_of(shell(), "timer"), nullptr);

    // The call runs through an AppHandle from the function given to run_beside_loop, off the
    // thread that runs the loop. It must still open and place the window.
    wintest::run_beside_loop([] { show_timer(AppHandle(shell()), true, "bottomRight", true); });
    EXPECT_TRUE(shown_at(1048, 688)) << geometry_text();
    wintest::run_beside_loop([] { show_timer(AppHandle(shell()), false, "bottomRight", false); });
    EXPECT_EQ(gtk_window_of(shell(), "timer"), nullptr);
}

}
}
