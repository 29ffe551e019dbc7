// The seal window under Xvfb with the app's real pages: where and how it opens (card in the
// monitor's corner, full screen), what address its page gets, and how later content reaches
// an open page through window.showSeal, also while that page is still loading; and the
// full-screen window kept ready hidden, which a seal puts to use over the screen as it is then.

#include "app/pages/app_config.h"
#include "app/desktop/seal_window.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/desktop/x11_windows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace dorv::app {
namespace {

using wintest::run_page_js;
using wintest::shared_shell;
using wintest::spin_until;
using wintest::web_processes;

// Records every call of window.showSeal that comes from outside the page's own module (the
// page calls its own function once at load; the app calls window.showSeal).
constexpr char const* k_spy = R"(
(function () {
  var real = null;
  window.__sealCalls = [];
  Object.defineProperty(window, 'showSeal', {
    configurable: true,
    set: function (f) { real = f; },
    get: function () {
      if (!real) return undefined;
      return function (payload) { window.__sealCalls.push(JSON.stringify(payload)); return real(payload); };
    }
  });
})();
)";

void install_spy(WebKitWebView* view)
{
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(k_spy, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

class SealWindow : public wintest::GuardedSuite<> {
protected:
    void TearDown() override
    {
        shell().close_window("seal");
        spin_until([] { return gtk_window_of(shared_shell(), "seal") == nullptr; });
        s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
    }

    static Shell& shell() { return shared_shell(); }
    static WebKitWebView* view() { return web_view_of(shell(), "seal"); }

    static std::string calls() { return run_page_js(view(), "return JSON.stringify(window.__sealCalls || null);"); }
    static std::string title() { return run_page_js(view(), "return document.getElementById('title').textContent;"); }

    static bool placed_at(wintest::XGeometry expected)
    {
        return spin_until([&] {
            auto const now = wintest::x_geometry(gtk_window_of(shell(), "seal"));
            return now && now->viewable && now->x == expected.x && now->y == expected.y && now->width == expected.width
                && now->height == expected.height;
        });
    }

    static std::string geometry_text() { return wintest::x_geometry_text(gtk_window_of(shell(), "seal")); }

};

// As in an app started hidden: the main window is made but its page waits until it shows, so
// the first seal window starts a web process, which must end with it rather than stay for the
// rest of the day.
TEST_F(SealWindow, AtLoginTheSealWindowsWebProcessEndsWithIt)
{
    ASSERT_EQ(web_processes(), 0) << "this test runs first, before any page of this program";
    ASSERT_TRUE(shell().create_window(k_main_window, k_main_window.page)); // its page loaded when it first shows

    seal_app(shell(), "Steam", false, true);
    ASSERT_TRUE(spin_until([&] { return title() == "Steam is sealed"; })) << title();
    EXPECT_EQ(web_processes(), 1);
    shell().close_window("seal");
    ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }));
    EXPECT_TRUE(spin_until([] { return web_processes() == 0; })) << "the seal window's web process outlived it";

    // Shown later, the main window starts its own.
    shell().show_window(k_main_window.label);
    EXPECT_TRUE(spin_until([] { return shell().page_ready("main"); }));
    EXPECT_EQ(web_processes(), 1);
    shell().close_window(k_main_window.label);
    ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "main") == nullptr; }));
}

// Still as in an app started hidden: while the poller finds a seal likely, the seal window is
// kept ready in a web process of its own, and a seal puts it to use; once a seal is no longer
// likely the window goes, and its web process with it.
TEST_F(SealWindow, WhileASealIsLikelyTheWindowIsKeptReadyAndGoesWithItsProcessAfter)
{
    ASSERT_TRUE(spin_until([] { return web_processes() == 0; }));
    keep_seal_window_ready(shell(), true);
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)));
    EXPECT_EQ(web_processes(), 1);
    EXPECT_FALSE(shell().visible("seal-spare"));
    GtkWindow* const spare = gtk_window_of(shell(), "seal-spare");

    wintest::run_beside_loop([] { seal_app(AppHandle(shell()), "Steam", false, false); });
    EXPECT_EQ(gtk_window_of(shell(), "seal"), spare);
    EXPECT_TRUE(spin_until([&] { return title() == "Steam is sealed"; })) << title();
    shell().close_window("seal");
    EXPECT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)))
        << "made ready again while a seal is still likely";

    keep_seal_window_ready(shell(), false);
    EXPECT_EQ(gtk_window_of(shell(), "seal-spare"), nullptr);
    EXPECT_TRUE(spin_until([] { return web_processes() == 0; })) << "a web process runs with no seal likely";
    // Likely again: ready again.
    keep_seal_window_ready(shell(), true);
    EXPECT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)));
    keep_seal_window_ready(shell(), false);
    EXPECT_TRUE(spin_until([] { return web_processes() == 0; }));
}

TEST_F(SealWindow, CardOpensInTheMonitorsBottomRightWithTheQuery)
{
    seal_app(shell(), "Steam", false, true);
    GtkWindow* window = gtk_window_of(shell(), "seal");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Steam&ended=0&card=1");
    EXPECT_STREQ(gtk_window_get_title(window), "Dorv");
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));

    // Xvfb's one monitor is 1280 × 800 at scale 1: 396 and 394 in from its right and bottom.
    EXPECT_TRUE(placed_at({ 884, 406, 380, 330, true })) << geometry_text();
    auto const states = wintest::x_wm_states(window);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
    EXPECT_TRUE(spin_until([&] { return title() == "Steam is sealed"; })) << title();
}

TEST_F(SealWindow, FullScreenCoversTheMonitor)
{
    seal_app(shell(), "Visual Studio Code", true, false);
    ASSERT_NE(gtk_window_of(shell(), "seal"), nullptr);
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Visual%20Studio%20Code&ended=1&card=0");
    EXPECT_TRUE(placed_at({ 0, 0, 1280, 800, true })) << geometry_text();
    auto const states = wintest::x_wm_states(gtk_window_of(shell(), "seal"));
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_FULLSCREEN"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_TRUE(spin_until([&] { return run_page_js(view(), "return location.search;") == "?app=Visual%20Studio%20Code&ended=1&card=0"; }));
}

TEST_F(SealWindow, AwayQuestionOpensFullScreen)
{
    s_guard->set_status_reply(wintest::FakeGuard::k_away_status);
    away_question(shell());
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?away=1&card=0");
    EXPECT_TRUE(placed_at({ 0, 0, 1280, 800, true })) << geometry_text();
}

TEST_F(SealWindow, OpenPageGetsLaterContentThroughShowSeal)
{
    seal_app(shell(), "Steam", false, true);
    GtkWindow* const first = gtk_window_of(shell(), "seal");
    install_spy(view());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal"); }));
    ASSERT_TRUE(placed_at({ 884, 406, 380, 330, true })) << geometry_text();
    ASSERT_EQ(calls(), "[]");

    // From the poller's thread, as the events come; the card choice of a later call is moot.
    s_guard->set_status_reply(wintest::FakeGuard::k_away_status);
    wintest::run_beside_loop([] {
        AppHandle const app(shell());
        seal_app(app, "Say \"hi\"", true, false);
        away_question(app);
    });
    EXPECT_TRUE(spin_until([] { return calls() == R"(["{\"app\":\"Say \\\"hi\\\"\",\"ended\":true}","{\"away\":true}"])"; }))
        << calls();
    EXPECT_EQ(gtk_window_of(shell(), "seal"), first);
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Steam&ended=0&card=1");
    EXPECT_TRUE(placed_at({ 884, 406, 380, 330, true })) << geometry_text();
}

TEST_F(SealWindow, ContentForAPageStillLoadingIsHandedOverOnceLoaded)
{
    seal_app(shell(), "Steam", false, true);
    install_spy(view());
    ASSERT_FALSE(shell().page_ready("seal"));
    seal_app(shell(), "Roblox", true, true);
    seal_app(shell(), "Minecraft", false, true);
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal"); }));
    EXPECT_TRUE(spin_until([] {
        return calls() == R"(["{\"app\":\"Roblox\",\"ended\":true}","{\"app\":\"Minecraft\",\"ended\":false}"])";
    })) << calls();
    // The last subject is the one on screen, not the one of the window's own address.
    EXPECT_TRUE(spin_until([&] { return title() == "Minecraft is sealed"; })) << title();
}

TEST_F(SealWindow, ClosedWindowIsMadeAgainInTheModeAsked)
{
    seal_app(shell(), "Steam", false, true);
    ASSERT_TRUE(placed_at({ 884, 406, 380, 330, true })) << geometry_text();
    shell().close_window("seal");
    ASSERT_EQ(gtk_window_of(shell(), "seal"), nullptr);

    seal_app(shell(), "Steam", false, false);
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Steam&ended=0&card=0");
    EXPECT_TRUE(placed_at({ 0, 0, 1280, 800, true })) << geometry_text();
}

TEST_F(SealWindow, TheWindowKeptReadyShowsTheSealAndIsMadeReadyAgain)
{
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)));
    GtkWindow* const spare = gtk_window_of(shell(), "seal-spare");
    EXPECT_FALSE(shell().visible("seal-spare"));
    ASSERT_EQ(gtk_window_of(shell(), "seal"), nullptr);

    // A card is a window of its own; the one kept ready stays hidden for a full-screen seal.
    seal_app(shell(), "Steam", false, true);
    EXPECT_NE(gtk_window_of(shell(), "seal"), spare);
    EXPECT_TRUE(placed_at({ 884, 406, 380, 330, true })) << geometry_text();
    EXPECT_FALSE(shell().visible("seal-spare"));
    shell().close_window("seal");
    ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }));

    wintest::run_beside_loop([] { seal_app(AppHandle(shell()), "Rock+Roll & Co.", true, false); });
    EXPECT_EQ(gtk_window_of(shell(), "seal"), spare);
    EXPECT_EQ(gtk_window_of(shell(), "seal-spare"), nullptr);
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Rock%2BRoll%20%26%20Co.&ended=1&card=0");
    EXPECT_TRUE(placed_at({ 0, 0, 1280, 800, true })) << geometry_text();
    // The page has the subject and the address it would have been opened on, and as the
    // window `seal` it may ask the guard.
    EXPECT_TRUE(spin_until([&] { return title() == "Time's up on Rock+Roll & Co."; })) << title();
    EXPECT_EQ(run_page_js(view(), "return location.search;"), "?app=Rock%2BRoll%20%26%20Co.&ended=1&card=0");

    shell().close_window("seal");
    ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }));
    EXPECT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)));
    EXPECT_FALSE(shell().visible("seal-spare"));
}

TEST_F(SealWindow, TheWindowKeptReadyCoversTheScreenAsItIsWhenTheSealComes)
{
    test::X11Session screen;
    ASSERT_TRUE(screen.open());
    // Made ready at a smaller resolution, the screen then set back to its whole size.
    ASSERT_TRUE(screen.set_screen_size(1024, 640));
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(screen.set_screen_size(1280, 800));
    ASSERT_TRUE(spin_until([] {
        auto const monitors = shell().monitors();
        return !monitors.empty() && monitors[0].width == 1280;
    }));

    wintest::run_beside_loop([] { seal_app(AppHandle(shell()), "Steam", false, false); });
    EXPECT_TRUE(placed_at({ 0, 0, 1280, 800, true })) << geometry_text();

    // Up while the resolution changes: it follows the screen.
    ASSERT_TRUE(screen.set_screen_size(1024, 640));
    EXPECT_TRUE(placed_at({ 0, 0, 1024, 640, true })) << geometry_text();
    ASSERT_TRUE(screen.set_screen_size(1280, 800));
    EXPECT_TRUE(placed_at({ 0, 0, 1280, 800, true })) << geometry_text();
}

}
}
