// The Windows window shell's backend against the real system under wine: windows made from
// their specs (styles, sizes in physical pixels, top-most, full screen over the monitor, the
// countdown's corners), showing, hiding, focus and the unseen state; close requests going to
// the shell's handler; work posted to the main thread from other threads, put off until idle
// or for a while; and the recording web view, which stands in for the page.

#include "app/guard_link/countdown_corner.h"
#include "app/pages/app_config.h"
#include "app/shell/win32/backend.h"
#include "app/shell/win32/frame_window.h"
#include "app/shell/win32/monitors.h"
#include "app/shell/win32/recording_web_view.h"
#include "tests/app_win32/desktop_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;
using namespace std::chrono_literals;

constexpr WindowSpec k_card_spec {
    .label = "seal",
    .page = "seal.html",
    .title = "Dorv",
    .width = 380,
    .height = 330,
    .resizable = false,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .visible_at_start = false,
    .decorations = false,
    .centred = false,
    .taskbar_button = false,
    .always_on_top = true,
    .background = { 5, 4, 4, 255 },
};

constexpr WindowSpec full_screen(WindowSpec spec)
{
    spec.full_screen = true;
    spec.resizable = true;
    return spec;
}

constexpr WindowSpec k_timer_spec {
    .label = "timer",
    .page = "timer.html",
    .title = "Dorv timer",
    .width = 212,
    .height = 48,
    .resizable = false,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .visible_at_start = false,
    .decorations = false,
    .centred = false,
    .taskbar_button = false,
    .always_on_top = true,
    .background = { 0, 0, 0, 0 },
    .transparent = true,
    .focus_on_show = false,
};

// What the shell hears from one window; on `destroyed` it lets the window go, as the shell does.
class EventLog final : public WindowEvents {
public:
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> messages; // text, page address
    std::vector<BridgeAnswer> answers;
    bool keep_on_close { false };
    std::unique_ptr<NativeWindow> window;

    void load_started() override { names.push_back("load_started"); }
    void load_finished() override { names.push_back("load_finished"); }
    void web_process_ended() override { names.push_back("web_process_ended"); }
    bool close_requested() override
    {
        names.push_back("close_requested");
        return keep_on_close;
    }
    void shown() override { names.push_back("shown"); }
    void activated() override { names.push_back("activated"); }
    void bridge_message(std::string text, std::string page_address, BridgeAnswer answer) override
    {
        messages.emplace_back(std::move(text), std::move(page_address));
        answers.push_back(std::move(answer));
    }
    void destroyed() override
    {
        names.push_back("destroyed");
        window.reset();
    }
    bool heard(std::string_view name) const { return std::find(names.begin(), names.end(), name) != names.end(); }
};

class WindowShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = Backend::create(m_views.maker(), UniqueIcon());
        ASSERT_TRUE(made) << made.error();
        m_backend = std::move(*made);
    }

    void TearDown() override
    {
        for (auto& log : m_logs)
            log->window.reset();
        m_backend.reset();
    }

    // A window of `spec` whose events go to the log answered.
    EventLog& make(WindowSpec const& spec)
    {
        m_logs.push_back(std::make_unique<EventLog>());
        EventLog& log = *m_logs.back();
        log.window = m_backend->make_window(spec, "function (send) {}", log);
        EXPECT_NE(log.window, nullptr);
        return log;
    }

    static HWND handle(EventLog const& log) { return log.window ? window_handle(*log.window) : nullptr; }

    // Runs the loop until what was posted so far (and the messages before it) has run.
    void settle()
    {
        m_backend->post([this] { m_backend->quit(); });
        m_backend->run();
    }

    // Turns the loop until `done` holds; each turn runs what the turn before posted.
    template<typename Done>
    bool turn_until(Done done)
    {
        for (int turn = 0; turn < 200 && !done(); ++turn)
            settle();
        return done();
    }

    RecordingWebViews m_views;
    std::unique_ptr<Backend> m_backend;
    std::vector<std::unique_ptr<EventLog>> m_logs;
};

RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

LONG_PTR ex_style_of(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

// ---------------------------------------------------------------------------------------------
// Frames, computed: the styles and rectangles that carry out a spec, at scales wine can't show.

TEST(WindowFrames, StylesCarryOutTheSpec)
{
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

    struct Case {
        char const* name;
        WindowFrame frame;
        DWORD must;
        DWORD must_not;
        DWORD ex_must;
        DWORD ex_must_not;
    };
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
        EXPECT_EQ(styles.style & c.must, c.must) << c.name;
        EXPECT_EQ(styles.style & c.must_not, 0U) << c.name;
        EXPECT_EQ(styles.ex_style & c.ex_must, c.ex_must) << c.name;
        EXPECT_EQ(styles.ex_style & c.ex_must_not, 0U) << c.name;
    }
}

TEST(WindowFrames, RectanglesArePhysicalPixelsOnTheMonitor)
{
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
    Case const cases[] = {
        // 860 × 1.5 by 580 × 1.5, centred in the work area.
        { "main at 150 %", main_frame, at_150, work_150, { 315, 85, 315 + 1290, 85 + 870 } },
        // 330 × 1.25 = 412.5 is cut to 412; until moved it sits at the work area's corner.
        { "card at 125 %", card, left_of_primary, work_left, { -1920, 0, -1920 + 475, 412 } },
        // The whole monitor, taskbar included.
        { "full screen", full, left_of_primary, work_left, { -1920, 0, 0, 1080 } },
    };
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
    std::vector<MonitorArea> const monitors = m_backend->monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].left, 0);
    EXPECT_EQ(monitors[0].top, 0);
    EXPECT_EQ(monitors[0].width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(monitors[0].height, GetSystemMetrics(SM_CYSCREEN));
    HDC const screen = GetDC(nullptr);
    double const system_scale = GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    ReleaseDC(nullptr, screen);
    EXPECT_DOUBLE_EQ(monitors[0].scale, system_scale);
}

TEST_F(WindowShell, WindowsAreMadeHiddenWithTheirSpecsFrames)
{
    MonitorArea const monitor = m_backend->monitors().at(0);
    EventLog& main_window = make(k_main_window);
    EventLog& card = make(k_card_spec);
    EventLog& full = make(full_screen(k_card_spec));
    EventLog& timer = make(k_timer_spec);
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
        EXPECT_EQ((ex_style_of(handle(c.log)) & WS_EX_TOOLWINDOW) != 0, !c.taskbar) << c.name;
        EXPECT_EQ((GetWindowLongPtrW(handle(c.log), GWL_STYLE) & WS_CAPTION), 0) << c.name << " has no title bar";
    }
    RECT const whole = rectangle_of(handle(full));
    EXPECT_EQ(whole.left, monitor.left);
    EXPECT_EQ(whole.top, monitor.top);

    // Centred on the work area of its monitor.
    RECT const centred = rectangle_of(handle(main_window));
    RECT const work = monitor_work_area(MonitorFromWindow(handle(main_window), MONITOR_DEFAULTTOPRIMARY)).value();
    EXPECT_LE(std::abs((centred.left - work.left) - (work.right - centred.right)), 1);
    EXPECT_LE(std::abs((centred.top - work.top) - (work.bottom - centred.bottom)), 1);

    wchar_t title[64] {};
    GetWindowTextW(handle(timer), title, 64);
    EXPECT_STREQ(title, L"Dorv timer");
}

TEST_F(WindowShell, TheCountdownGoesToEachCornerOfItsMonitor)
{
    EventLog& timer = make(k_timer_spec);
    std::optional<MonitorArea> const monitor = timer.window->monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->width, GetSystemMetrics(SM_CXSCREEN));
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
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    EventLog& main_window = make(k_main_window);
    EventLog& timer = make(k_timer_spec);
    HWND const main_handle = handle(main_window);

    main_window.window->show(ShowMode::Focused);
    EXPECT_TRUE(IsWindowVisible(main_handle));
    EXPECT_TRUE(main_window.window->is_shown());
    ASSERT_TRUE(turn_until([&] { return main_window.heard("shown") && main_window.heard("activated"); }));
    bool const wine_gives_focus = GetForegroundWindow() == main_handle;

    // Shown without the focus: the window in front keeps it.
    timer.window->show(ShowMode::Unfocused);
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

    if (!wine_gives_focus)
        GTEST_SKIP() << "wine gave the shown window no foreground on this display";
    main_window.window->focus();
    EXPECT_EQ(GetForegroundWindow(), main_handle);
}

TEST_F(WindowShell, TheFullScreenSealTakesTheFrontFromAnotherWindow)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    // Another window of the desktop is in front.
    EventLog& other = make(k_main_window);
    other.window->show(ShowMode::Focused);
    settle();
    if (GetForegroundWindow() != handle(other))
        GTEST_SKIP() << "wine gave no window the foreground on this display";

    EventLog& seal = make(full_screen(k_card_spec));
    seal.window->show(ShowMode::Focused);
    settle();
    EXPECT_EQ(GetForegroundWindow(), handle(seal));
    EXPECT_NE(ex_style_of(handle(seal)) & WS_EX_TOPMOST, 0);
    RECT const whole = rectangle_of(handle(seal));
    MonitorArea const monitor = seal.window->monitor().value();
    EXPECT_EQ(whole.right - whole.left, monitor.width);
    EXPECT_EQ(whole.bottom - whole.top, monitor.height);
}

TEST_F(WindowShell, UnseenWindowsAreUpButSeeThroughUntilRevealed)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    EventLog& seal = make(full_screen(k_card_spec));
    HWND const window = handle(seal);
    LONG_PTR const before = ex_style_of(window);

    seal.window->show(ShowMode::Unseen);
    EXPECT_TRUE(seal.window->is_shown());
    EXPECT_TRUE(IsWindowVisible(window));
    LONG_PTR const unseen = ex_style_of(window);
    EXPECT_NE(unseen & WS_EX_LAYERED, 0);
    EXPECT_NE(unseen & WS_EX_TRANSPARENT, 0) << "the pointer goes through";
    EXPECT_NE(unseen & WS_EX_NOACTIVATE, 0) << "the keyboard stays where it is";
    BYTE alpha = 255;
    DWORD flags = 0;
    if (GetLayeredWindowAttributes(window, nullptr, &alpha, &flags)) {
        EXPECT_EQ(alpha, 0);
    }

    seal.window->reveal();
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
    kept.keep_on_close = true;

    kept.window->request_close();
    EXPECT_EQ(kept.names, std::vector<std::string> { "close_requested" });
    EXPECT_TRUE(IsWindow(kept_handle));
    ASSERT_NE(kept.window, nullptr);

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
    constexpr int k_threads = 4;
    constexpr int k_each = 500;
    DWORD const main_thread = GetCurrentThreadId();
    std::vector<std::vector<int>> seen(k_threads);
    std::atomic<int> off_main { 0 };
    std::atomic<int> inside_post { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                thread_local bool posting = false;
                posting = true;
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
    EXPECT_FALSE(poster([&] { ran = true; }));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    EXPECT_FALSE(ran);
}

TEST_F(WindowShell, IdleWorkWaitsForQueuedWorkAndTimedWorkForItsDelay)
{
    std::vector<std::string> order;
    m_backend->post([&] {
        m_backend->when_idle([&] {
            order.push_back("idle");
            m_backend->quit();
        });
        m_backend->post([&] { order.push_back("posted after"); });
        order.push_back("first");
    });
    m_backend->run();
    EXPECT_EQ(order, (std::vector<std::string> { "first", "posted after", "idle" }));

    auto const started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran_at;
    m_backend->after(50ms, [&] {
        ran_at = std::chrono::steady_clock::now();
        m_backend->quit();
    });
    m_backend->run();
    EXPECT_GE(ran_at - started, 40ms) << "not before its delay (timers may fire up to a tick early)";
}

// ---------------------------------------------------------------------------------------------
// The recording web view.

TEST_F(WindowShell, TheRecordingWebViewRecordsWhatThePageIsAsked)
{
    EventLog& seal = make(k_card_spec);
    std::shared_ptr<RecordedPage> page = m_views.latest("seal");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->host(), handle(seal));
    EXPECT_EQ(page->bridge(), "function (send) {}");

    seal.window->load("dorv://app/seal.html?app=Steam&ended=0&card=1");
    EXPECT_FALSE(page->ready()) << "a load takes a turn of the loop";
    ASSERT_TRUE(turn_until([&] { return page->ready(); }));
    EXPECT_EQ(seal.names, (std::vector<std::string> { "load_started", "load_finished" }));

    seal.window->run_script(R"(window.showSeal && window.showSeal({"app":"Steam","ended":false}))");
    std::vector<bool> answers;
    seal.window->call_async("return true;", [&](bool answer) { answers.push_back(answer); });
    page->answer_async(AsyncAnswer::False);
    seal.window->call_async("return drawn;", [&](bool answer) { answers.push_back(answer); });
    page->answer_async(AsyncAnswer::Held);
    seal.window->call_async("return later;", [&](bool answer) { answers.push_back(answer); });
    ASSERT_TRUE(turn_until([&] { return answers.size() == 2; }));
    settle();
    EXPECT_EQ(answers, (std::vector<bool> { true, false })) << "the held one waits";
    page->release_held(true);
    ASSERT_TRUE(turn_until([&] { return answers.size() == 3; }));
    EXPECT_TRUE(answers[2]);

    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/seal.html?app=Steam&ended=0&card=1" });
    EXPECT_EQ(page->scripts(),
        std::vector<std::string> { R"(window.showSeal && window.showSeal({"app":"Steam","ended":false}))" });
    EXPECT_EQ(page->async_bodies(), (std::vector<std::string> { "return true;", "return drawn;", "return later;" }));
}

TEST_F(WindowShell, PagesLoadWhenTheTestSaysAndCanLoseTheirProcess)
{
    m_views.set_loading(Loading::WhenTold);
    EventLog& main_window = make(k_main_window);
    std::shared_ptr<RecordedPage> page = m_views.latest("main");
    ASSERT_NE(page, nullptr);
    main_window.window->load("dorv://app/index.html");
    settle();
    settle();
    EXPECT_EQ(main_window.names, std::vector<std::string> { "load_started" });
    EXPECT_FALSE(page->ready());

    // A load overtaken by a newer one: only the newer one's end is heard.
    main_window.window->load("dorv://app/index.html#again");
    page->page_loaded();
    ASSERT_TRUE(turn_until([&] { return page->ready(); }));
    EXPECT_EQ(main_window.names, (std::vector<std::string> { "load_started", "load_started", "load_finished" }));

    std::vector<bool> answers;
    page->answer_async(AsyncAnswer::Held);
    main_window.window->call_async("return await drawn;", [&](bool answer) { answers.push_back(answer); });
    page->end_process();
    ASSERT_TRUE(turn_until([&] { return main_window.heard("web_process_ended"); }));
    EXPECT_FALSE(page->ready());
    EXPECT_EQ(answers, std::vector<bool> { false }) << "what ran in the page never answers true";
}

TEST_F(WindowShell, BridgeMessagesFromThePageGetTheShellsAnswer)
{
    EventLog& timer = make(k_timer_spec);
    std::shared_ptr<RecordedPage> page = m_views.latest("timer");
    timer.window->load("dorv://app/timer.html");
    ASSERT_TRUE(turn_until([&] { return page->ready(); }));

    // Sent from another thread, as a test driving the app end to end does.
    std::thread([&] {
        page->send_from_page(R"({"kind":"invoke","command":"guard","args":{}})");
        page->send_from_page(R"({"kind":"window","op":"close"})");
    }).join();
    ASSERT_TRUE(turn_until([&] { return timer.messages.size() == 2; }));
    EXPECT_EQ(timer.messages[0].first, R"({"kind":"invoke","command":"guard","args":{}})");
    EXPECT_EQ(timer.messages[0].second, "dorv://app/timer.html");

    // Answered from any thread; the page gets the bridge's reply text.
    std::thread([&] { timer.answers[0](json::Value(42)); }).join();
    timer.answers[1](Result<json::Value>::failure("the bridge is not available to this page"));
    ASSERT_TRUE(m_views.wait_until([&] { return page->replies().size() == 2; }, 10s));
    EXPECT_EQ(page->replies(), (std::vector<std::string> { R"({"ok":true,"value":42})",
                                   R"({"error":"the bridge is not available to this page","ok":false})" }));
}

TEST_F(WindowShell, AClosedWindowsPageIsGoneButItsRecordStays)
{
    EventLog& seal = make(k_card_spec);
    std::shared_ptr<RecordedPage> page = m_views.latest("seal");
    seal.window->load("dorv://app/seal.html?away=1&card=0");
    page->answer_async(AsyncAnswer::Held);
    std::vector<bool> answers;
    seal.window->call_async("return await drawn;", [&](bool answer) { answers.push_back(answer); });

    seal.window->request_close();
    EXPECT_TRUE(page->gone());
    ASSERT_TRUE(turn_until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool> { false });
    // The page's acts come to nothing once it is gone.
    page->page_loaded();
    page->send_from_page("{}");
    settle();
    settle();
    EXPECT_EQ(seal.names, (std::vector<std::string> { "close_requested", "destroyed" }));
    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/seal.html?away=1&card=0" });
}

}
}
