// The toolkit-free window shell running on the Windows backend, as the app runs it: the main
// window made hidden and its page loaded when first shown, the seal window as a card in its
// corner or full screen over the monitor and shown only once its page has drawn, the countdown
// placed in its corner and closed, close requests going to the app's rule, and the page bridge
// answering a page's call. The recording web view plays the pages.

#include "app/desktop/countdown_window.h"
#include "app/desktop/seal_window.h"
#include "app/desktop/shell.h"
#include "app/guard_link/countdown_corner.h"
#include "app/pages/seal_payload.h"
#include "app/pages/worker_pool.h"
#include "app/shell/win32/backend.h"
#include "app/shell/win32/recording_web_view.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/loop_turns.h"

#include <gtest/gtest.h>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;
using namespace std::chrono_literals;

class ShellOnWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto backend = Backend::create(m_views.maker(), UniqueIcon());
        ASSERT_TRUE(backend) << backend.error();
        m_backend = backend->get();
        m_shell = std::make_unique<Shell>(m_context, m_commands, std::move(*backend));
    }

    void TearDown() override { m_shell.reset(); }

    template<typename Done>
    bool turn_until(Done done)
    {
        return app_win32_test::turn_until(*m_backend, done);
    }

    HWND window_of(std::string_view label) const
    {
        auto page = m_views.latest(label);
        return page && !page->gone() ? page->host() : nullptr;
    }

    RecordingWebViews m_views;
    AppContext m_context;
    WorkerPool m_pool;
    Commands m_commands { m_pool, CommandServices {} };
    Backend* m_backend { nullptr };
    std::unique_ptr<Shell> m_shell;
};

RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

TEST_F(ShellOnWindows, TheMainWindowLoadsItsPageWhenFirstShownAndClosingItIsTheAppsCall)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    std::vector<std::string> asked_to_close;
    m_shell->set_close_handler([&](std::string const& label) {
        asked_to_close.push_back(label);
        m_shell->hide_window(label);
        return label == "main";
    });
    ASSERT_TRUE(m_shell->create_window(k_main_window, k_main_window.page));
    auto page = m_views.latest("main");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(IsWindowVisible(page->host()));
    EXPECT_TRUE(page->navigations().empty()) << "a window the user never opens costs no page";

    m_shell->show_window("main");
    EXPECT_TRUE(IsWindowVisible(page->host()));
    ASSERT_TRUE(turn_until([&] { return m_shell->page_ready("main"); }));
    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/index.html" });

    // The close button or Alt+F4 of the frameless window: the rule hides it and it stays.
    PostMessageW(page->host(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(turn_until([&] { return !asked_to_close.empty(); }));
    EXPECT_EQ(asked_to_close, std::vector<std::string> { "main" });
    EXPECT_TRUE(IsWindow(page->host()));
    EXPECT_FALSE(IsWindowVisible(page->host()));
    EXPECT_TRUE(m_shell->has_window("main"));
    EXPECT_FALSE(page->gone()) << "its page stays loaded with its state";
}

TEST_F(ShellOnWindows, TheSealCardSitsInItsCornerAndShowsOnceDrawn)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    m_views.set_loading(Loading::WhenTold);
    seal_app(AppHandle(*m_shell), "Steam", false, true);
    auto page = m_views.latest("seal");
    ASSERT_NE(page, nullptr);
    HWND const seal = page->host();
    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/seal.html?app=Steam&ended=0&card=1" });

    MonitorArea const monitor = m_shell->current_monitor("seal").value();
    PhysicalPoint const corner = seal_card_position(monitor);
    RECT const placed = rectangle_of(seal);
    EXPECT_EQ(placed.left, corner.x);
    EXPECT_EQ(placed.top, corner.y);
    EXPECT_EQ(placed.right - placed.left, scaled_offset(380, monitor.scale));
    EXPECT_EQ(placed.bottom - placed.top, scaled_offset(330, monitor.scale));
    EXPECT_NE(GetWindowLongPtrW(seal, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_FALSE(m_shell->visible("seal")) << "nothing in sight before the page has loaded";

    page->page_loaded();
    ASSERT_TRUE(turn_until([&] { return m_shell->visible("seal"); }));
    EXPECT_TRUE(IsWindowVisible(seal));
    EXPECT_EQ(GetWindowLongPtrW(seal, GWL_EXSTYLE) & WS_EX_LAYERED, 0) << "revealed, not see-through";

    // A second event for the open window goes to its page; no second window, no move.
    seal_app(AppHandle(*m_shell), "Rock+Roll & \"Co.\"", true, false);
    ASSERT_TRUE(turn_until([&] { return !page->scripts().empty(); }));
    EXPECT_EQ(page->scripts().back(), R"(window.showSeal && window.showSeal({"app":"Rock+Roll & \"Co.\"","ended":true}))");
    EXPECT_EQ(m_views.pages().size(), 1U);
    EXPECT_EQ(rectangle_of(seal).left, corner.x);
}

TEST_F(ShellOnWindows, TheAwayQuestionCoversTheMonitorInFront)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    away_question(AppHandle(*m_shell));
    auto page = m_views.latest("seal");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/seal.html?away=1&card=0" });
    ASSERT_TRUE(turn_until([&] { return m_shell->visible("seal"); }));

    HWND const seal = page->host();
    MonitorArea const monitor = m_shell->current_monitor("seal").value();
    RECT const whole = rectangle_of(seal);
    EXPECT_EQ(whole.left, monitor.left);
    EXPECT_EQ(whole.top, monitor.top);
    EXPECT_EQ(whole.right - whole.left, monitor.width);
    EXPECT_EQ(whole.bottom - whole.top, monitor.height);
    EXPECT_NE(GetWindowLongPtrW(seal, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetForegroundWindow(), seal) << "the app opened it itself: it takes the front";
}

TEST_F(ShellOnWindows, TheCountdownIsPlacedMovedWithItsCornerAndClosed)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    AppHandle const app(*m_shell);
    show_timer(app, true, "topRight", true);
    auto page = m_views.latest("timer");
    ASSERT_NE(page, nullptr);
    HWND const timer = page->host();
    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/timer.html" });
    EXPECT_TRUE(IsWindowVisible(timer));
    EXPECT_NE(GetForegroundWindow(), timer) << "shown without taking the focus";

    MonitorArea const monitor = m_shell->current_monitor("timer").value();
    struct Case {
        char const* corner;
        bool changed;
        char const* expected_corner;
    };
    Case const cases[] = {
        { "topRight", true, "topRight" },
        { "bottomLeft", true, "bottomLeft" },
        // Unchanged: a window the user dragged stays where it was dropped.
        { "topLeft", false, "bottomLeft" },
        { "wrong", true, "topRight" },
    };
    for (Case const& c : cases) {
        show_timer(app, true, c.corner, c.changed);
        PhysicalPoint const expected = timer_position(monitor, c.expected_corner);
        RECT const placed = rectangle_of(timer);
        EXPECT_EQ(placed.left, expected.x) << c.corner;
        EXPECT_EQ(placed.top, expected.y) << c.corner;
    }
    EXPECT_EQ(m_views.pages().size(), 1U);

    show_timer(app, false, "topRight", false);
    EXPECT_FALSE(IsWindow(timer));
    EXPECT_TRUE(page->gone());
    EXPECT_FALSE(m_shell->has_window("timer"));
}

TEST_F(ShellOnWindows, PageCallsThroughTheBridgeAreAnsweredAndOthersRefused)
{
    ASSERT_TRUE(m_shell->create_window(k_main_window, k_main_window.page));
    m_shell->show_window_unfocused("main");
    auto page = m_views.latest("main");
    ASSERT_TRUE(turn_until([&] { return m_shell->page_ready("main"); }));

    // The app's command (no start at login here: false), and one the app does not have.
    page->send_through_bridge(R"({"kind":"invoke","command":"autostart_get","args":{}})");
    page->send_through_bridge(R"({"kind":"invoke","command":"Autostart_get","args":{}})");
    // A message the page made up without the bridge's mark.
    page->send_from_page(R"({"kind":"invoke","command":"autostart_get","args":{}})");
    ASSERT_TRUE(turn_until([&] { return page->replies().size() == 3; }));
    std::vector<std::string> const replies = page->replies();
    EXPECT_EQ(replies[0], R"({"ok":true,"value":false})");
    EXPECT_NE(replies[1].find(R"("ok":false)"), std::string::npos) << replies[1];
    EXPECT_NE(replies[2].find(R"("ok":false)"), std::string::npos) << replies[2];

    // The page closes its own window through the bridge; the app's rule decides.
    bool asked = false;
    m_shell->set_close_handler([&](std::string const&) { return asked = true; });
    page->send_through_bridge(R"({"kind":"window","op":"close"})");
    ASSERT_TRUE(turn_until([&] { return asked; }));
    EXPECT_TRUE(m_shell->has_window("main"));
}

}
}
