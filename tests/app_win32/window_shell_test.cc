// The Windows window shell's backend against the real system under wine: windows made from
// their specs (styles, sizes in physical pixels, top-most, full screen over the monitor, the
// countdown's corners), showing, hiding, focus and the unseen state; close requests going to
// the shell's handler; work posted to the main thread from other threads, put off until idle
// or for a while.

#include "app/pages/app_config.h"
#include "app/guard_link/countdown_corner.h"
#include "app/shell/win32/frame_window.h"
#include "app/shell/win32/monitors.h"
#include "app/shell/win32/tray_icon.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/backend_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dorv::app::win32 {
namespace {

using WindowShell = BackendTest;

using app_win32_test::DesktopTurn;
using namespace std::chrono_literals;

// The outer rectangle in screen coordinates, frame included, so its width and height can be
// compared directly with the physical-pixel sizes a spec asks for.
RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

// Reads the extended style back from the live window, so the tests see what the system kept rather
// than what window_styles computed.
LONG_PTR ex_style_of(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

// ---------------------------------------------------------------------------------------------
// Frames, computed: the styles and rectangles that carry out a spec, at scales wine can't show.

TEST(WindowFrames, StylesCarryOutTheSpec)
{
    // Each later frame copies an earlier one and changes a few fields, so each case differs from
    // the frame before it by just those fields.
    WindowFrame main_frame;
    main_frame.decorations = false;
    main_frame.resizable = false;
    main_frame.maximizable = false;
    main_frame.taskbar_button = true;
    WindowFrame card = main_frame;
    card.maximizable = true;
    card.taskbar_button = false;
    card.always_on_top = true;
    WindowFrame full = card;
    full.full_screen = true;
    full.resizable = true;
    WindowFrame timer = card;
    timer.transparent = true;
    WindowFrame ordinary; // decorated, resizable

    // A case names the bits that must be set and the bits that must be clear, in the style and in
    // the extended style; bits it does not name may be either, so the test doesn't pin every flag.
    struct Case {
        char const* name;
        WindowFrame frame;
        DWORD must;
        DWORD must_not;
        DWORD ex_must;
        DWORD ex_must_not;
    };
    // Only the transparent timer must have WS_EX_NOREDIRECTIONBITMAP, and the main window must
    // not; a zero ex_must_not, as for the timer, forbids no extended bit at all.
    Case const cases[] = {
        { "main", main_frame, WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX,
            WS_EX_APPWINDOW, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP },
        { "card", card, WS_POPUP | WS_MAXIMIZEBOX, WS_CAPTION | WS_THICKFRAME, WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
            WS_EX_APPWINDOW },
        { "full screen", full, WS_POPUP, WS_CAPTION | WS_THICKFRAME, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WS_EX_APPWINDOW },
        { "timer", timer, WS_POPUP, WS_CAPTION, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP, 0 },
        { "ordinary", ordinary, WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, WS_POPUP, WS_EX_APPWINDOW,
            WS_EX_TOPMOST },
    };
    for (Case const& c : cases) {
        WindowStyles const styles = window_styles(c.frame);
        // Masked comparisons: (style & must) == must needs every listed bit, and (style &
        // must_not) == 0 needs none of them.
        EXPECT_EQ(styles.style & c.must, c.must) << c.name;
        EXPECT_EQ(styles.style & c.must_not, 0U) << c.name;
        EXPECT_EQ(styles.ex_style & c.ex_must, c.ex_must) << c.name;
        EXPECT_EQ(styles.ex_style & c.ex_must_not, 0U) << c.name;
    }
}

TEST(WindowFrames, RectanglesArePhysicalPixelsOnTheMonitor)
{
    // Widths and heights are given in unscaled units here; window_rectangle must multiply them by
    // the monitor's scale to get pixels.
    WindowFrame main_frame;
    main_frame.decorations = false;
    main_frame.resizable = false;
    main_frame.maximizable = false;
    main_frame.centred = true;
    main_frame.width = 860;
    main_frame.height = 580;
    WindowFrame card = main_frame;
    card.centred = false;
    card.width = 380;
    card.height = 330;
    WindowFrame full = card;
    full.full_screen = true;

    // Monitors are given as left, top, width and height plus a scale, while work areas are RECTs
    // of left, top, right and bottom, here 40 pixels shorter than the monitor.
    MonitorArea const at_150 { 0, 0, 1920, 1080, 1.5 };
    MonitorArea const left_of_primary { -1920, 0, 1920, 1080, 1.25 };
    RECT const work_150 { 0, 0, 1920, 1040 };
    RECT const work_left { -1920, 0, 0, 1040 };

    struct Case {
        char const* name;
        WindowFrame frame;
        MonitorArea monitor;
        RECT work;
        RECT expected;
    };
    // For the main window, 1290 by 870 pixels in a 1920 by 1040 work area leaves (1920 − 1290) / 2
    // = 315 on each side and (1040 − 870) / 2 = 85 above and below.
    Case const cases[] = {
        // 860 × 1.5 by 580 × 1.5, centred in the work area.
        { "main at 150 %", main_frame, at_150, work_150, { 315, 85, 315 + 1290, 85 + 870 } },
        // 330 × 1.25 = 412.5 is cut to 412; until moved it sits at the work area's corner.
        { "card at 125 %", card, left_of_primary, work_left, { -1920, 0, -1920 + 475, 412 } },
        // The whole monitor, taskbar included.
        { "full screen", full, left_of_primary, work_left, { -1920, 0, 0, 1080 } },
    };
    // Each edge is compared on its own so a failure shows which edge is off.
    for (Case const& c : cases) {
        RECT const got = window_rectangle(c.frame, c.monitor, c.work);
        EXPECT_EQ(got.left, c.expected.left) << c.name;
        EXPECT_EQ(got.top, c.expected.top) << c.name;
        EXPECT_EQ(got.right, c.expected.right) << c.name;
        EXPECT_EQ(got.bottom, c.expected.bottom) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Windows on the screen.

TEST_F(WindowShell, MonitorsAreTheScreenWithItsScale)
{
    // The first monitor must be the screen at the origin, with the size the system reports for the
    // primary screen.
    std::vector<MonitorArea> const monitors = m_backend->monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].left, 0);
    EXPECT_EQ(monitors[0].top, 0);
    EXPECT_EQ(monitors[0].width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(monitors[0].height, GetSystemMetrics(SM_CYSCREEN));
    // The screen's horizontal DPI over 96 is the scale the backend must report: 144 DPI, for
    // instance, gives 1.5.
    HDC const screen = GetDC(nullptr);
    double const system_scale = GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    ReleaseDC(nullptr, screen);
    EXPECT_DOUBLE_EQ(monitors[0].scale, system_scale);
}

TEST_F(WindowShell, WindowsAreMadeHiddenWithTheirSpecsFrames)
{
    // The first monitor's scale is read before any window exists, so every expected size below
    // uses the same scale.
    MonitorArea const monitor = m_backend->monitors().at(0);
    EventLog& main_window = make(k_main_window);
    EventLog& card = make(k_card_spec);
    EventLog& full = make(full_screen(k_card_spec));
    EventLog& timer = make(k_timer_spec);
    // Every window starts hidden, and the shell's own is_shown must agree with the system.
    for (EventLog* log : { &main_window, &card, &full, &timer }) {
        ASSERT_NE(handle(*log), nullptr);
        EXPECT_FALSE(IsWindowVisible(handle(*log)));
        EXPECT_FALSE(log->window->is_shown());
    }

    struct Case {
        char const* name;
        EventLog& log;
        int width;
        int height;
        bool top_most;
        bool taskbar;
    };
    // Sizes are the unscaled spec sizes passed through scaled_offset, except the full-screen
    // window, which must cover the monitor exactly.
    Case const cases[] = {
        { "main", main_window, scaled_offset(860, monitor.scale), scaled_offset(580, monitor.scale), false, true },
        { "card", card, scaled_offset(380, monitor.scale), scaled_offset(330, monitor.scale), true, false },
        { "full screen", full, monitor.width, monitor.height, true, false },
        { "timer", timer, scaled_offset(212, monitor.scale), scaled_offset(48, monitor.scale), true, false },
    };
    for (Case const& c : cases) {
        RECT const rectangle = rectangle_of(handle(c.log));
        EXPECT_EQ(rectangle.right - rectangle.left, c.width) << c.name;
        EXPECT_EQ(rectangle.bottom - rectangle.top, c.height) << c.name;
        EXPECT_EQ((ex_style_of(handle(c.log)) & WS_EX_TOPMOST) != 0, c.top_most) << c.name;
        EXPECT_EQ((ex_style_of(handle(c.log)) & WS_EX_APPWINDOW) != 0, c.taskbar) << c.name;
        // Each window has exactly one of the taskbar flag and the tool-window flag, so a window
        // without a taskbar button is a tool window.
        EXPECT_EQ((ex_style_of(handle(c.log)) & WS_EX_TOOLWINDOW) != 0, !c.taskbar) << c.name;
        EXPECT_EQ((GetWindowLongPtrW(handle(c.log), GWL_STYLE) & WS_CAPTION), 0) << c.name << " has no title bar";
    }
    // The full-screen window starts at the monitor's own corner, not the work area's, so the
    // taskbar is covered too.
    RECT const whole = rectangle_of(handle(full));
    EXPECT_EQ(whole.left, monitor.left);
    EXPECT_EQ(whole.top, monitor.top);

    // Centred on the work area of its monitor.
    RECT const centred = rectangle_of(handle(main_window));
    // The work area is taken from the monitor the window is actually on, falling back to the
    // primary monitor.
    RECT const work = monitor_work_area(MonitorFromWindow(handle(main_window), MONITOR_DEFAULTTOPRIMARY)).value();
    // The margins on the two sides may differ by one pixel, since an odd leftover can only be
    // split unevenly.
    EXPECT_LE(std::abs((centred.left - work.left) - (work.right - centred.right)), 1);
    EXPECT_LE(std::abs((centred.top - work.top) - (work.bottom - centred.bottom)), 1);

    wchar_t title[64] {};
    // The title is copied into a buffer of 64 wide characters, and GetWindowTextW stops short of
    // that to keep room for the terminator.
    GetWindowTextW(handle(timer), title, 64);
    EXPECT_STREQ(title, L"Dorv timer");
}

TEST(WindowIcons, EveryWindowShowsTheAppsPicture)
{
    // A 16 by 16 RGBA picture has 4 bytes for each pixel, every one of them 180 here.
    std::vector<std::uint8_t> const eye(16 * 16 * 4, 180);
    UniqueIcon picture = icon_from_rgba(16, 16, eye);
    ASSERT_TRUE(picture);
    // The handle is read before picture is moved into the backend, because afterwards picture no
    // longer holds it.
    HICON const expected = picture.get();
    RecordingWebViews views;
    // The backend is made by hand rather than taken from the fixture, so that it gets this
    // particular icon.
    auto backend = Backend::create(views.maker(), std::move(picture));
    ASSERT_TRUE(backend) << backend.error();
    EventLog log;
    log.window = (*backend)->make_window(k_main_window, "", log);
    ASSERT_NE(log.window, nullptr);
    HWND const window = window_handle(*log.window);
    // Both the big and the small icon must be the very handle that was given, not a copy of it.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), expected);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0)), expected);
    log.window.reset();
}

TEST_F(WindowShell, TheCountdownGoesToEachCornerOfItsMonitor)
{
    EventLog& timer = make(k_timer_spec);
    // The timer's corners are computed from the monitor the window itself reports, which must be
    // the primary screen here.
    std::optional<MonitorArea> const monitor = timer.window->monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->width, GetSystemMetrics(SM_CXSCREEN));
    // "TopLeft" is also tried; whatever timer_position makes of it, the window must land exactly
    // where that point says.
    for (char const* corner : { "topLeft", "topRight", "bottomLeft", "bottomRight", "TopLeft" }) {
        PhysicalPoint const place = timer_position(*monitor, corner);
        timer.window->move(place);
        RECT const rectangle = rectangle_of(handle(timer));
        EXPECT_EQ(rectangle.left, place.x) << corner;
        EXPECT_EQ(rectangle.top, place.y) << corner;
        // The pill keeps its size where it goes.
        EXPECT_EQ(rectangle.right - rectangle.left, scaled_offset(212, monitor->scale)) << corner;
    }
}

TEST_F(WindowShell, ShowingHidingAndFocus)
{
    // Focus and the foreground window are shared by the whole desktop, so the test runs only while
    // it holds the turn.
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    EventLog& main_window = make(k_main_window);
    EventLog& timer = make(k_timer_spec);
    HWND const main_handle = handle(main_window);

    main_window.window->show(ShowMode::Focused);
    EXPECT_TRUE(IsWindowVisible(main_handle));
    EXPECT_TRUE(main_window.window->is_shown());
    // The shown and activated events may arrive after show returns, so the test waits for both
    // before reading the foreground.
    ASSERT_TRUE(turn_until([&] { return main_window.heard("shown") && main_window.heard("activated"); }));
    // Whether wine gave the foreground is recorded here, so the later foreground checks are made
    // only when it did.
    bool const wine_gives_focus = GetForegroundWindow() == main_handle;

    // Shown without the focus: the window in front keeps it.
    timer.window->show(ShowMode::Unfocused);
    // settle lets pending messages through first, so a late activation would already be heard
    // before the check.
    settle();
    EXPECT_TRUE(IsWindowVisible(handle(timer)));
    EXPECT_TRUE(timer.heard("shown"));
    EXPECT_FALSE(timer.heard("activated"));
    if (wine_gives_focus) {
        EXPECT_EQ(GetForegroundWindow(), main_handle);
    }

    // Minimised, then focused: restored and in front again.
    main_window.window->minimize();
    EXPECT_TRUE(IsIconic(main_handle));
    main_window.window->focus();
    EXPECT_FALSE(IsIconic(main_handle));
    EXPECT_TRUE(IsWindowVisible(main_handle));

    main_window.window->hide();
    EXPECT_FALSE(IsWindowVisible(main_handle));
    EXPECT_FALSE(main_window.window->is_shown());

    // The skip comes last, so the checks made before it still count even on a display where wine
    // withholds the foreground.
    if (!wine_gives_focus)
        GTEST_SKIP() << "wine gave the shown window no foreground on this display";
    main_window.window->focus();
    EXPECT_EQ(GetForegroundWindow(), main_handle);
}

TEST_F(WindowShell, TheFullScreenSealTakesTheFrontFromAnotherProgram)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    // Another program's window is in front, as the program the guard just closed left it.
    app_win32_test::TestWindows other({ "0,0,400,300,foreground" });
    ASSERT_TRUE(other.ready());
    if (!win32_test::wait_until([&] { return GetForegroundWindow() == other.window(); }))
        GTEST_SKIP() << "wine gave the other program's window no foreground on this display";

    EventLog& seal = make(full_screen(k_card_spec));
    seal.window->show(ShowMode::Focused);
    settle();
    EXPECT_EQ(GetForegroundWindow(), handle(seal));
    // The seal must be top-most as well as in front, and as large as its monitor.
    EXPECT_NE(ex_style_of(handle(seal)) & WS_EX_TOPMOST, 0);
    RECT const whole = rectangle_of(handle(seal));
    MonitorArea const monitor = seal.window->monitor().value();
    EXPECT_EQ(whole.right - whole.left, monitor.width);
    EXPECT_EQ(whole.bottom - whole.top, monitor.height);
}

TEST_F(WindowShell, BeforeThePagePaintsTheWindowShowsItsBackground)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    WindowSpec spec = k_main_window;
    // An opaque colour is given as red, green, blue and alpha; the alpha doesn't appear in the
    // COLORREF compared below.
    spec.background = { 200, 40, 10, 255 };
    EventLog& window = make(spec);
    window.window->show(ShowMode::Focused);
    // UpdateWindow makes the window paint now rather than when the queue reaches it, so the pixel
    // below shows the background.
    UpdateWindow(handle(window));
    settle();
    HDC const dc = GetDC(handle(window));
    COLORREF const pixel = GetPixel(dc, 20, 20);
    ReleaseDC(handle(window), dc);
    // GetPixel returns CLR_INVALID when it can't read the point, and then there is nothing to
    // compare.
    if (pixel == CLR_INVALID)
        GTEST_SKIP() << "wine can't read the window's pixels back here";
    EXPECT_EQ(pixel, RGB(200, 40, 10));
}

TEST_F(WindowShell, UnseenWindowsAreUpButSeeThroughUntilRevealed)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    EventLog& seal = make(full_screen(k_card_spec));
    HWND const window = handle(seal);
    // The styles before Unseen are kept so reveal can be held to putting them back exactly.
    LONG_PTR const before = ex_style_of(window);

    seal.window->show(ShowMode::Unseen);
    EXPECT_TRUE(seal.window->is_shown());
    EXPECT_TRUE(IsWindowVisible(window));
    LONG_PTR const unseen = ex_style_of(window);
    EXPECT_NE(unseen & WS_EX_LAYERED, 0);
    EXPECT_NE(unseen & WS_EX_TRANSPARENT, 0) << "the pointer goes through";
    EXPECT_NE(unseen & WS_EX_NOACTIVATE, 0) << "the keyboard stays where it is";
    // alpha starts at 255, and it is checked only when the call succeeds; a window made layered by
    // other means may give no attributes to read.
    BYTE alpha = 255;
    DWORD flags = 0;
    if (GetLayeredWindowAttributes(window, nullptr, &alpha, &flags)) {
        EXPECT_EQ(alpha, 0);
    }

    seal.window->reveal();
    // Reveal must take away every bit Unseen added while leaving the window up.
    EXPECT_EQ(ex_style_of(window), before);
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(WindowShell, CloseRequestsGoToTheShellWhichMayKeepTheWindow)
{
    EventLog& kept = make(k_main_window);
    EventLog& closed = make(k_card_spec);
    EventLog& asked_by_system = make(k_timer_spec);
    HWND const kept_handle = handle(kept);
    HWND const closed_handle = handle(closed);
    HWND const system_handle = handle(asked_by_system);
    // With keep_on_close set, this log's handler keeps the window when it is asked to close; names
    // records the events in the order they came.
    kept.keep_on_close = true;

    // request_close reports synchronously: the event is already recorded when the call returns.
    kept.window->request_close();
    EXPECT_EQ(kept.names, std::vector<std::string> { "close_requested" });
    EXPECT_TRUE(IsWindow(kept_handle));
    ASSERT_NE(kept.window, nullptr);

    // Without keep_on_close the window is destroyed within the same call, and the log lets go of
    // its window in the destroyed event.
    closed.window->request_close();
    EXPECT_EQ(closed.names, (std::vector<std::string> { "close_requested", "destroyed" }));
    EXPECT_FALSE(IsWindow(closed_handle));
    EXPECT_EQ(closed.window, nullptr) << "let go in its destroyed event";

    // As Alt+F4 or the taskbar would ask.
    PostMessageW(system_handle, WM_CLOSE, 0, 0);
    ASSERT_TRUE(turn_until([&] { return asked_by_system.heard("destroyed"); }));
    EXPECT_TRUE(asked_by_system.heard("close_requested"));
    EXPECT_FALSE(IsWindow(system_handle));

    // Destroyed by the shell: reported before the call returns, without asking.
    HWND const destroyed_handle = handle(kept);
    kept.window->destroy();
    EXPECT_TRUE(kept.heard("destroyed"));
    EXPECT_FALSE(IsWindow(destroyed_handle));
}

// ---------------------------------------------------------------------------------------------
// The main thread.

TEST_F(WindowShell, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder)
{
    // 4 threads posting 500 items each gives 2000 items to wait for below.
    constexpr int k_threads = 4;
    constexpr int k_each = 500;
    DWORD const main_thread = GetCurrentThreadId();
    std::vector<std::vector<int>> seen(k_threads);
    std::atomic<int> off_main { 0 };
    std::atomic<int> inside_post { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        // Each thread posts its own numbers 0 to 499 in order; threads interleave freely, so order
        // is checked only within one thread.
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                // Work that names a thread_local reads the copy of whichever thread runs it, so
                // inside_post counts only work that ran during post on the posting thread itself.
                thread_local bool posting = false;
                posting = true;
                // t and i are copied into the work; seen is shared and is only pushed to from the
                // thread that runs the work.
                m_backend->post([&, t, i] {
                    if (GetCurrentThreadId() != main_thread)
                        ++off_main;
                    if (posting)
                        ++inside_post;
                    seen[t].push_back(i);
                });
                posting = false;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The main loop is turned until all 2000 items have run, or the assertion fails.
    ASSERT_TRUE(turn_until([&] {
        std::size_t total = 0;
        for (auto const& list : seen)
            total += list.size();
        return total == k_threads * k_each;
    }));
    EXPECT_EQ(off_main, 0);
    EXPECT_EQ(inside_post, 0);
    for (auto const& list : seen) {
        for (int i = 0; i < k_each; ++i)
            ASSERT_EQ(list[i], i);
    }

    // Work posted after the loop went never runs.
    auto poster = m_backend->loop().poster();
    m_logs.clear();
    m_backend.reset();
    bool ran = false;
    // After the loop is gone the poster refuses, returning false, and draining every message left
    // in the queue must not run the work.
    EXPECT_FALSE(poster([&] { ran = true; }));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    EXPECT_FALSE(ran);
}

TEST_F(WindowShell, IdleWorkWaitsForQueuedWorkAndTimedWorkForItsDelay)
{
    std::vector<std::string> order;
    // The idle work is registered before the second post, yet it must run after it: idle work
    // waits until no posted work is left.
    m_backend->post([&] {
        m_backend->when_idle([&] {
            order.push_back("idle");
            // quit is called from the idle work, so run returns only after all three entries are
            // recorded.
            m_backend->quit();
        });
        m_backend->post([&] { order.push_back("posted after"); });
        order.push_back("first");
    });
    m_backend->run();
    // The order is first, posted after, then idle.
    EXPECT_EQ(order, (std::vector<std::string> { "first", "posted after", "idle" }));

    auto const started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran_at;
    // The same loop is run again, this time for timed work alone.
    m_backend->after(50ms, [&] {
        ran_at = std::chrono::steady_clock::now();
        m_backend->quit();
    });
    m_backend->run();
    EXPECT_GE(ran_at - started, 40ms) << "not before its delay (timers may fire up to a tick early)";
}

}
}
