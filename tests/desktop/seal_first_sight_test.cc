// The seal window's page comes into sight only once it has drawn what it was opened for: the
// program's name (or the away question), never the bare "Sealed" screen, an earlier program or
// a blank full screen while a web process starts. A window whose page is still on its way comes
// up at once with that name drawn as its headline meanwhile. The page needs the guard's status
// to draw; the fake guard holds that answer until the test has looked at the screen.

#include "app/pages/app_config.h"
#include "app/desktop/seal_window.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <unistd.h>

// After gtest: X11's macros clash with its names.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::run_page_js;
using wintest::shared_shell;
using wintest::spin_until;

std::string const k_pid = std::to_string(::getpid());

class SealFirstSight : public wintest::GuardedSuite<> {
protected:
    void TearDown() override
    {
        s_guard->hold_status(false);
        shell().close_window("seal");
        spin_until([] { return gtk_window_of(shared_shell(), "seal") == nullptr; });
        s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
    }

    static Shell& shell() { return shared_shell(); }

    static std::string title() { return run_page_js(web_view_of(shell(), "seal"), "return document.getElementById('title').textContent;"); }

    static std::size_t status_requests()
    {
        std::size_t count = 0;
        for (std::string const& line : s_guard->lines())
            count += line.find(R"("type":"status")") != std::string::npos ? 1 : 0;
        return count;
    }

    // Whether the screen shows anything of the seal window: Xvfb's bare root is black, and the
    // window's own background (even before its page paints) is not.
    static bool in_sight()
    {
        auto const where = wintest::x_geometry(gtk_window_of(shell(), "seal"));
        if (!where || !where->viewable)
            return false;
        Display* display = gdk_x11_get_default_xdisplay();
        XImage* image = XGetImage(display, DefaultRootWindow(display), where->x + where->width / 2 - 8,
            where->y + where->height / 2 - 8, 16, 16, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        bool seen = false;
        for (int y = 0; y < 16 && !seen; ++y) {
            for (int x = 0; x < 16 && !seen; ++x)
                seen = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
        }
        XDestroyImage(image);
        return seen;
    }

    // Whether the seal window shows words: light pixels on its dark background.
    static bool shows_words()
    {
        auto const where = wintest::x_geometry(gtk_window_of(shell(), "seal"));
        if (!where || !where->viewable)
            return false;
        Display* display = gdk_x11_get_default_xdisplay();
        XImage* image = XGetImage(display, DefaultRootWindow(display), where->x, where->y,
            static_cast<unsigned>(where->width), static_cast<unsigned>(where->height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        int light = 0;
        for (int y = 0; y < where->height; ++y) {
            for (int x = 0; x < where->width; ++x) {
                unsigned long const pixel = XGetPixel(image, x, y);
                light += ((pixel >> 16) & 0xFF) >= 200 && ((pixel >> 8) & 0xFF) >= 200 && (pixel & 0xFF) >= 200;
            }
        }
        XDestroyImage(image);
        return light >= 40;
    }

    // As expect_first_sight, for a new window whose page is still on its way: it comes into sight
    // at once with `expected` drawn as its headline, and its page replaces that only once the
    // guard's answer let it draw `expected` too.
    static void expect_headline_first(std::function<void(AppHandle const&)> const& open, std::string const& expected)
    {
        s_guard->hold_status(true);
        std::size_t const asked = status_requests();
        wintest::run_beside_loop([&] { open(AppHandle(shell())); });
        ASSERT_NE(gtk_window_of(shell(), "seal"), nullptr);
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_EQ(headline_of(shell(), "seal"), expected);
        EXPECT_TRUE(spin_until(shows_words, 30s)) << "the headline was not drawn";
        ASSERT_TRUE(spin_until([&] { return status_requests() > asked; }, 120s)) << "the page never asked the guard";
        EXPECT_TRUE(shell().headline_shown("seal")) << "the page shown before it could draw " << expected;

        s_guard->hold_status(false);
        ASSERT_TRUE(spin_until([] { return !shell().headline_shown("seal"); }, 60s)) << expected << " never came into sight";
        EXPECT_EQ(title(), expected);
        EXPECT_TRUE(spin_until(shows_words, 30s));
    }

    // Opens a seal as the poller does while the guard holds its status answer; the window must
    // stay out of sight until the answer lets the page draw, and then show `expected`.
    static void expect_first_sight(std::function<void(AppHandle const&)> const& open, std::string const& expected)
    {
        s_guard->hold_status(true);
        std::size_t const asked = status_requests();
        wintest::run_beside_loop([&] { open(AppHandle(shell())); });
        ASSERT_NE(gtk_window_of(shell(), "seal"), nullptr);
        ASSERT_TRUE(spin_until([&] { return status_requests() > asked; }, 120s)) << "the page never asked the guard";
        EXPECT_FALSE(shell().visible("seal")) << "shown before its page could draw " << expected;
        EXPECT_FALSE(in_sight()) << "on screen before its page could draw " << expected;

        s_guard->hold_status(false);
        ASSERT_TRUE(spin_until([] { return shell().visible("seal"); }, 60s)) << expected << " never came into sight";
        EXPECT_EQ(title(), expected);
        EXPECT_TRUE(spin_until(in_sight, 30s));
    }
};

// As at login: no page loaded yet, so the seal window starts a web process and loads its page
// while the user reads the program's name, not a black full screen.
TEST_F(SealFirstSight, AtLoginTheFullScreenShowsTheNameUntilItsPageHasDrawn)
{
    ASSERT_EQ(wintest::web_processes(), 0) << "this test runs first, before any page of this program";
    ASSERT_TRUE(shell().create_window(k_main_window, k_main_window.page)); // its page loaded when it first shows
    std::string const name = "Login Game " + k_pid;
    expect_headline_first([&](AppHandle const& app) { seal_app(app, name, false, false); }, name + " is sealed");
}

TEST_F(SealFirstSight, TheCardShowsTheNameUntilItsPageHasDrawn)
{
    std::string const name = "Card Game " + k_pid;
    expect_headline_first([&](AppHandle const& app) { seal_app(app, name, true, true); }, "Time's up on " + name);
}

TEST_F(SealFirstSight, TheWindowKeptReadyShowsTheNewProgramNotItsEmptyScreen)
{
    shell().show_window(k_main_window.label); // its page, and with it the window kept ready
    shell().close_window(k_main_window.label);
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    std::string const name = "Ready Game " + k_pid;
    expect_first_sight([&](AppHandle const& app) { seal_app(app, name, false, false); }, name + " is sealed");
}

TEST_F(SealFirstSight, TheAwayQuestionShowsOnlyAsTheQuestion)
{
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    s_guard->set_status_reply(wintest::FakeGuard::k_away_status);
    expect_first_sight([](AppHandle const& app) { away_question(app); }, "Did you work?");
}

// A second program closed before the first one's screen came up: the window shows the second,
// never the first on its way.
TEST_F(SealFirstSight, ALaterProgramIsTheOneFirstSeen)
{
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    std::string const first = "Early Game " + k_pid, second = "Later Game " + k_pid;
    expect_first_sight(
        [&](AppHandle const& app) {
            seal_app(app, first, false, false);
            seal_app(app, second, true, false);
        },
        "Time's up on " + second);
}

}
}
