// The toolkit-free window shell running on the Windows backend, as the app runs it: the main
// window made hidden and its page loaded when first shown, the seal window as a card in its
// corner or full screen over the monitor and shown only once its page has drawn, the countdown
// placed in its corner and closed, close requests going to the app's rule, and the page bridge
// answering a page's call. The recording web view plays the pages.

#include "app/pages/app_config.h"
#include "app/desktop/countdown_window.h"
#include "app/desktop/poller.h"
#include "app/desktop/seal_window.h"
#include "app/desktop/shell.h"
#include "app/guard_link/countdown_corner.h"
#include "app/pages/seal_payload.h"
#include "app/imaging/png.h"
#include "app/imaging/zlib_compress.h"
#include "app/pages/worker_pool.h"
#include "app/shell/win32/backend.h"
#include "app/shell/win32/headline_window.h"
#include "platform/win32/text.h"
#include "tests/support/win32/recording_web_view.h"
#include "app/shell/win32/tray.h"
#include "app/system/activity_probe.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/shell_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;
using namespace std::chrono_literals;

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

TEST_F(ShellOnWindows, TheSealCardSitsInItsCornerWithTheNameAtOnceAndItsPageOnceDrawn)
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
    // In sight at once, with the program's name drawn over the page still on its way.
    EXPECT_TRUE(IsWindowVisible(seal));
    EXPECT_EQ(GetWindowLongPtrW(seal, GWL_EXSTYLE) & WS_EX_LAYERED, 0) << "in sight, not see-through";
    HWND const headline = FindWindowExW(seal, nullptr, L"DorvHeadline", nullptr);
    ASSERT_NE(headline, nullptr);
    EXPECT_TRUE(IsWindowVisible(headline));
    wchar_t words[64] {};
    GetWindowTextW(headline, words, 64);
    EXPECT_EQ(std::wstring(words), L"Steam is sealed");
    EXPECT_EQ(GetWindow(seal, GW_CHILD), headline) << "in front of the web view";

    page->page_loaded();
    ASSERT_TRUE(turn_until([&] { return !m_shell->headline_shown("seal"); }));
    EXPECT_TRUE(m_shell->visible("seal"));
    EXPECT_EQ(FindWindowExW(seal, nullptr, L"DorvHeadline", nullptr), nullptr) << "the page drawn shows";

    // A second event for the open window goes to its page; no second window, no move.
    seal_app(AppHandle(*m_shell), "Rock+Roll & \"Co.\"", true, false);
    ASSERT_TRUE(turn_until([&] { return !page->scripts().empty(); }));
    EXPECT_EQ(page->scripts().back(), R"(window.showSeal && window.showSeal({"app":"Rock+Roll & \"Co.\"","ended":true}))");
    EXPECT_EQ(m_views.pages().size(), 1U);
    EXPECT_EQ(rectangle_of(seal).left, corner.x);
}

// A name too long for the card's lines: the headline wraps over the lines the card holds and
// cuts the name alone, in its middle; "is sealed" stays, and every word stays in the card.
TEST_F(ShellOnWindows, TheCardsHeadlineKeepsTheWholeSentenceForALongName)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    m_views.set_loading(Loading::WhenTold);
    std::string const name = "The Extraordinarily Long Named Program That Somebody Installed From A Download Site Long "
                             "Ago Version 2024 Edition";
    seal_app(AppHandle(*m_shell), name, false, true);
    auto page = m_views.latest("seal");
    ASSERT_NE(page, nullptr);
    HWND const headline = FindWindowExW(page->host(), nullptr, L"DorvHeadline", nullptr);
    ASSERT_NE(headline, nullptr);
    UpdateWindow(headline);
    HeadlineWindow::Drawn const drawn = HeadlineWindow::drawn_in(headline);
    RECT client {};
    GetClientRect(headline, &client);
    EXPECT_TRUE(drawn.words.starts_with(L"The Extra")) << drawn.words;
    EXPECT_TRUE(drawn.words.ends_with(L" Edition is sealed")) << drawn.words;
    EXPECT_NE(drawn.words.find(L'\u2026'), std::wstring::npos) << drawn.words;
    EXPECT_GE(drawn.box.left, client.left);
    EXPECT_GE(drawn.box.top, client.top);
    EXPECT_LE(drawn.box.right, client.right);
    EXPECT_LE(drawn.box.bottom, client.bottom);
    EXPECT_GT(drawn.box.bottom - drawn.box.top, (client.bottom - client.top) / 2) << "over several lines";
    wchar_t words[256] {};
    GetWindowTextW(headline, words, 256);
    EXPECT_EQ(std::wstring(words), platform::win32::to_wide(name + " is sealed")) << "told whole to a reader";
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

// The notification-area icon's window that this thread made.
HWND own_tray_window()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) {
            wchar_t name[64] {};
            GetClassNameW(window, name, 64);
            if (std::wstring_view(name) == L"DorvTrayIconWindow")
                *reinterpret_cast<HWND*>(data) = window;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(ShellOnWindows, TheTrayIconsLeftClickReleaseBringsTheMainWindowUp)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    ASSERT_TRUE(m_shell->create_window(k_main_window, k_main_window.page));
    m_shell->set_close_handler([app = AppHandle(*m_shell)](std::string const& label) { return on_main_window_event(app, label); });
    ASSERT_TRUE(build_tray(AppHandle(*m_shell)));
    ASSERT_NE(m_shell->tray_icon(k_tray_id), nullptr);
    HWND const tray = own_tray_window();
    ASSERT_NE(tray, nullptr);
    auto click = [&](UINT mouse_message) { SendMessageW(tray, WM_APP + 1, 1, mouse_message); };

    // Presses, moves and other buttons' releases leave it hidden.
    for (UINT message : { WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_MBUTTONUP, WM_LBUTTONDBLCLK })
        click(message);
    EXPECT_FALSE(m_shell->visible("main"));
    click(WM_LBUTTONUP);
    // In sight once its page has drawn.
    EXPECT_TRUE(turn_until([&] { return m_shell->visible("main"); }));

    // Closing it only hides it; the next click brings it back.
    m_shell->close_window("main");
    EXPECT_FALSE(m_shell->visible("main"));
    EXPECT_TRUE(m_shell->has_window("main"));
    click(WM_LBUTTONUP);
    EXPECT_TRUE(m_shell->visible("main"));

    // The picture the poller sets goes to the icon; one that is not a whole image is ignored.
    m_shell->tray_icon(k_tray_id)->set_picture(RgbaImage { 2, 2, std::vector<std::uint8_t>(16, 200) });
    m_shell->tray_icon(k_tray_id)->set_picture(RgbaImage { 2, 2, std::vector<std::uint8_t>(3, 200) });
    m_shell->tray_icon(k_tray_id)->set_tooltip("Dorv: 12 min in the bank");
}

// The main thread's message-only window, through which other threads hand it work.
HWND own_loop_window()
{
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"DorvMainThreadWindow", nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, L"DorvMainThreadWindow", nullptr)) {
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
            return window;
    }
    return nullptr;
}

TEST_F(ShellOnWindows, WorkTheLoopRefusesEndsTheWaitAndThePollerGoesOn)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    ASSERT_TRUE(build_tray(AppHandle(*m_shell)));
    HWND const loop_window = own_loop_window();
    ASSERT_NE(loop_window, nullptr);
    // From now on the system refuses every post to the loop, as it does once the loop's window
    // is gone.
    ASSERT_TRUE(DestroyWindow(loop_window));

    // Two passes as the poller thread makes them: the second one brings a sealed program, the
    // countdown and a tray picture, each of which waits for the main thread.
    auto const status = [](json::Value const&) {
        return json::parse(R"({"seq":2,"events":[{"type":"sealed","app":"Steam"}],
            "snapshot":{"bankMs":0,"visits":[{"app":"Steam"}],"prefs":{"timer":true}}})");
    };
    AppHandle const app(*m_shell);
    PollerState state;
    auto passes = std::async(std::launch::async, [&] {
        bool const taken = app.on_main([](Shell&) {});
        ActivityProbe probe;
        poll_once(app, state, readings_of(probe), status, std::chrono::steady_clock::now());
        poll_once(app, state, readings_of(probe), status, std::chrono::steady_clock::now());
        return taken;
    });
    if (passes.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "a thread still waits for work that the main thread refused";
        std::_Exit(1);
    }
    EXPECT_FALSE(passes.get()) << "the refused work counts as not done";
    EXPECT_FALSE(m_shell->has_window("seal"));
    EXPECT_FALSE(m_shell->has_window("timer"));
    EXPECT_EQ(state.tray_state, TrayState::Normal) << "a picture never handed to the icon is tried again";
}

TEST(TrayEvents, PointerEventsReachTheHandlersAsTheyHappened)
{
    using In = win32::TrayPointerEvent;
    using Out = TrayIconEvent;
    struct Case {
        In in;
        Out out;
    };
    Case const cases[] = {
        { { In::Kind::Click, In::Button::Left, In::State::Up }, { Out::Kind::Click, Out::Button::Left, Out::State::Up } },
        { { In::Kind::Click, In::Button::Right, In::State::Down }, { Out::Kind::Click, Out::Button::Right, Out::State::Down } },
        { { In::Kind::DoubleClick, In::Button::Middle, In::State::Down },
            { Out::Kind::DoubleClick, Out::Button::Middle, Out::State::Down } },
        { { In::Kind::Move, In::Button::Left, In::State::Up }, { Out::Kind::Move, Out::Button::Left, Out::State::Up } },
    };
    for (Case const& c : cases) {
        Out const got = win32::tray_icon_event(c.in);
        EXPECT_EQ(got.kind, c.out.kind);
        EXPECT_EQ(got.button, c.out.button);
        EXPECT_EQ(got.state, c.out.state);
    }
    auto const menu = win32::tray_menu();
    ASSERT_EQ(menu.size(), 2U);
    EXPECT_EQ(menu[0].id, "open");
    EXPECT_EQ(menu[0].text, "Open Dorv");
    EXPECT_EQ(menu[1].id, "quit");
    EXPECT_EQ(menu[1].text, "Quit (Dorv Guard keeps running)");
}

TEST(PngDecoding, TheTrayPicturesComeBackPixelForPixel)
{
    // Straight alpha, half-transparent pixels included, at the tray's size.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 32 * 32; ++i) {
        rgba.push_back(static_cast<std::uint8_t>(i * 7));
        rgba.push_back(static_cast<std::uint8_t>(255 - i));
        rgba.push_back(static_cast<std::uint8_t>(i * 3));
        rgba.push_back(i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : 128);
    }
    auto const png = encode_png_rgba(32, 32, rgba, zlib_compress_fastest);
    ASSERT_TRUE(png);
    auto const decoded = decode_png(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 32);
    EXPECT_EQ(decoded->height, 32);
    ASSERT_EQ(decoded->pixels.size(), rgba.size());
    int differing = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Fully transparent pixels carry no colour worth keeping.
        if (rgba[i + 3] == 0) {
            differing += decoded->pixels[i + 3] != 0;
            continue;
        }
        for (std::size_t k = 0; k < 4; ++k)
            differing += decoded->pixels[i + k] != rgba[i + k];
    }
    EXPECT_EQ(differing, 0);

    for (std::string_view bad : { std::string_view(), std::string_view("not a png at all, not at all"),
             std::string_view(png->data(), 30) }) {
        EXPECT_FALSE(decode_png(bad)) << bad.size() << " bytes";
    }
}

TEST_F(ShellOnWindows, NotificationsShowOnTheTrayIconWhenThereIsOne)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    EXPECT_FALSE(win32::show_tray_balloon("Dorv", "Steam closes in 1 minute.")) << "no icon yet";
    ASSERT_TRUE(build_tray(AppHandle(*m_shell)));
    bool const shown = win32::show_tray_balloon("Dorv", std::string(400, 'x'));
    if (!shown)
        GTEST_SKIP() << "wine's notification area took no balloon here";
    EXPECT_TRUE(win32::show_tray_balloon("Dorv", "Steam is unsealed."));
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
