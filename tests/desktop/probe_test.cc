// The activity probe against real X windows that the test makes on its own X server (no
// window manager, so the test plays its part where one is needed): the focused window's
// process, the processes whose windows really show, and the idle time.

#include "app/system/activity_probe.h"
#include "app/system/linux/idle_watch.h"

#include <gtest/gtest.h>
// After gtest: X11's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// A connection of the test's own that makes and arranges windows.
class Desk {
public:
    Desk()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~Desk()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    bool open() const { return m_display != nullptr; }
    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }

    // A top-level window (or a child of `parent`), with _NET_WM_PID when `pid` is not 0; not
    // mapped yet.
    Window make(int x, int y, int width, int height, unsigned long pid, Window parent = 0)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = False;
        attributes.background_pixel = 0x336699;
        Window const window = XCreateWindow(m_display, parent ? parent : root(), x, y, width, height, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixel, &attributes);
        if (pid != 0)
            set_cardinal(window, "_NET_WM_PID", XA_CARDINAL, pid);
        return window;
    }
    void map(Window window)
    {
        XMapRaised(m_display, window);
        XSync(m_display, False);
    }
    void move(Window window, int x, int y, int width, int height)
    {
        XMoveResizeWindow(m_display, window, x, y, width, height);
        XSync(m_display, False);
    }
    void set_cardinal(Window window, char const* name, Atom type, unsigned long value)
    {
        XChangeProperty(m_display, window, XInternAtom(m_display, name, False), type, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&value), 1);
        XSync(m_display, False);
    }
    void set_windows(char const* name, std::vector<Window> const& windows)
    {
        std::vector<unsigned long> values(windows.begin(), windows.end());
        XChangeProperty(m_display, root(), XInternAtom(m_display, name, False), XA_WINDOW, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(values.data()), static_cast<int>(values.size()));
        XSync(m_display, False);
    }
    void remove(Window window, char const* name)
    {
        XDeleteProperty(m_display, window, XInternAtom(m_display, name, False));
        XSync(m_display, False);
    }
    void focus(Window window)
    {
        XSetInputFocus(m_display, window, RevertToNone, CurrentTime);
        XSync(m_display, False);
    }
    void destroy_all()
    {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, root(), &root_return, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count; ++i)
                XDestroyWindow(m_display, children[i]);
        }
        if (children != nullptr)
            XFree(children);
        remove(root(), "_NET_ACTIVE_WINDOW");
        remove(root(), "_NET_CLIENT_LIST_STACKING");
        focus(PointerRoot);
    }

private:
    Display* m_display;
};

class Probe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desk.open()) << "no X display"; }
    void TearDown() override { desk.destroy_all(); }

    Desk desk;
    std::uint32_t const self = static_cast<std::uint32_t>(::getpid());

    // Input now, then looks until the user has been away long enough for the count: the look
    // after that sets the alarm, and the one after it starts the count. The idle time then.
    static std::uint32_t away_until_counted(ActivityProbe& probe)
    {
        EXPECT_EQ(std::system("xdotool mousemove 10 10"), 0);
        auto const end = std::chrono::steady_clock::now() + 60s;
        while (probe.idle_ms() < IdleWatch::k_watch_from_ms + 500 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        return probe.idle_ms();
    }
};

TEST(ProbeWithoutDisplay, GivesTheFallbacks)
{
    ActivityProbe probe(":4093");
    EXPECT_FALSE(probe.connected());
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);
    EXPECT_TRUE(probe.visible_pids().empty());
    EXPECT_EQ(probe.idle_ms(), 0u);
}

TEST_F(Probe, VisibleProcessesTopmostFirstEachOnce)
{
    // Mapped in this order, so each lies above the ones before.
    Window const a = desk.make(100, 100, 300, 200, 1111);
    Window const covered = desk.make(160, 160, 100, 100, 3333); // wholly under b
    Window const b = desk.make(150, 150, 300, 200, 2222);
    Window const thin = desk.make(700, 100, 39, 400, 4444);
    Window const smallest = desk.make(800, 100, 40, 40, 5555);
    Window const unnamed = desk.make(600, 500, 100, 100, 0); // its process known only to the server
    Window const minimised = desk.make(50, 600, 100, 100, 7777);
    Window const partly = desk.make(1000, 600, 200, 150, 8888);
    Window const cover = desk.make(1000, 600, 170, 150, 9999); // leaves the probe column at x 1180
    Window const parent = desk.make(400, 600, 100, 100, 1212);
    Window const child = desk.make(0, 0, 100, 100, 0, parent); // fills its parent: every point lands on it
    Window const second = desk.make(900, 300, 100, 100, 1111); // a second window of a's process, on top
    desk.make(300, 400, 300, 300, 6666);                          // never mapped
    desk.set_cardinal(minimised, "WM_STATE", XInternAtom(desk.display(), "WM_STATE", False), IconicState);
    for (Window const w : { a, covered, b, thin, smallest, unnamed, minimised, partly, cover, child, parent, second })
        desk.map(w);

    ActivityProbe probe;
    ASSERT_TRUE(probe.connected());
    std::vector<std::uint32_t> const expected { 1111, 1212, 9999, 8888, self, 5555, 2222 };
    EXPECT_EQ(probe.visible_pids(), expected);

    // A window manager's stacking list names the windows to look at (bottom first).
    desk.set_windows("_NET_CLIENT_LIST_STACKING", { a, covered, b });
    EXPECT_EQ(probe.visible_pids(), (std::vector<std::uint32_t> { 2222, 1111 }));
}

TEST_F(Probe, ForegroundFromTheWindowManagerOrTheInputFocus)
{
    Window const a = desk.make(100, 100, 300, 200, 1111);
    Window const b = desk.make(500, 100, 300, 200, 2222);
    Window const unnamed = desk.make(100, 400, 300, 200, 0);
    Window const zero = desk.make(500, 400, 300, 200, 0);
    for (Window const w : { a, b, unnamed, zero })
        desk.map(w);
    ActivityProbe probe;

    // No window manager: the input focus.
    desk.focus(b);
    EXPECT_EQ(probe.foreground_pid(), 2222u);
    desk.focus(unnamed);
    EXPECT_EQ(probe.foreground_pid(), self);
    desk.focus(PointerRoot);
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);
    desk.focus(None);
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);

    // A window manager's active window wins over the focus; none active means none.
    desk.focus(b);
    desk.set_windows("_NET_ACTIVE_WINDOW", { a });
    EXPECT_EQ(probe.foreground_pid(), 1111u);
    desk.set_windows("_NET_ACTIVE_WINDOW", { 0 });
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);
    // An active window that is gone already.
    desk.set_windows("_NET_ACTIVE_WINDOW", { a });
    XDestroyWindow(desk.display(), a);
    XSync(desk.display(), False);
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);
    EXPECT_EQ(probe.visible_pids(), (std::vector<std::uint32_t> { self, 2222 }));
}

// The probe keeps its answers while nothing changes: each kind of change that alters them is
// seen by the very next look, on the same probe.
struct Step {
    std::string what;
    std::function<void()> change;
    std::vector<std::uint32_t> visible;
    std::optional<std::uint32_t> foreground;
};

void run_steps(ActivityProbe& probe, std::vector<Step> const& steps)
{
    for (Step const& step : steps) {
        step.change();
        // Asked twice: the second look is answered from what the first kept.
        for (int look = 0; look < 2; ++look) {
            EXPECT_EQ(probe.foreground_pid(), step.foreground) << step.what << ", look " << look;
            EXPECT_EQ(probe.visible_pids(), step.visible) << step.what << ", look " << look;
        }
    }
}

TEST_F(Probe, EveryChangeShowsInTheNextLook)
{
    Window const a = desk.make(100, 100, 300, 200, 1111);
    Window const b = desk.make(900, 100, 300, 200, 2222);
    Window const covering = desk.make(50, 50, 400, 300, 3333);
    ActivityProbe probe;
    ASSERT_TRUE(probe.connected());
    run_steps(probe, {
        { "nothing shown", [] {}, {}, std::nullopt },
        { "a mapped and focused", [&] { desk.map(a); desk.focus(a); }, { 1111 }, 1111 },
        { "b mapped", [&] { desk.map(b); }, { 2222, 1111 }, 1111 },
        { "a covered", [&] { desk.map(covering); }, { 3333, 2222 }, 1111 },
        { "a moved out from under", [&] { desk.move(a, 500, 500, 300, 200); }, { 3333, 2222, 1111 }, 1111 },
        { "a's process told anew", [&] { desk.set_cardinal(a, "_NET_WM_PID", XA_CARDINAL, 1112); }, { 3333, 2222, 1112 }, 1112 },
        { "b minimised", [&] { desk.set_cardinal(b, "WM_STATE", XInternAtom(desk.display(), "WM_STATE", False), IconicState); },
            { 3333, 1112 }, 1112 },
        { "a shrunk below the smallest size", [&] { desk.move(a, 500, 500, 39, 200); }, { 3333 }, 1112 },
        { "the focus moved", [&] { desk.focus(b); }, { 3333 }, 2222 },
        { "covering gone", [&] { XDestroyWindow(desk.display(), covering); XSync(desk.display(), False); }, {}, 2222 },
    });
}

// The focus is not asked for again while it stays put: a move from none, or from the pointer's
// window, to a window the probe never looked at is told to it all the same.
TEST_F(Probe, TheFocusMovingOnIsSeenWithoutAskingForIt)
{
    Window const a = desk.make(100, 100, 300, 200, 1111);
    Window const b = desk.make(500, 100, 300, 200, 2222);
    desk.map(a);
    desk.map(b);
    ActivityProbe probe;
    desk.focus(PointerRoot);
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);
    desk.focus(a);
    EXPECT_EQ(probe.foreground_pid(), 1111u);
    desk.focus(None);
    EXPECT_EQ(probe.foreground_pid(), std::nullopt);
    desk.focus(b);
    EXPECT_EQ(probe.foreground_pid(), 2222u);
    desk.focus(a);
    EXPECT_EQ(probe.foreground_pid(), 1111u);
}

TEST_F(Probe, EveryChangeUnderAWindowManagerShowsInTheNextLook)
{
    // Frames as a window manager makes them, of no process of their own: the client inside a
    // holder inside the frame, and another client in a frame of its own.
    Window const frame = desk.make(0, 0, 1000, 600, 0);
    Window const holder = desk.make(0, 0, 300, 200, 0, frame);
    Window const client = desk.make(0, 0, 300, 200, 4444, holder);
    // Over every probe point of the client where it starts, but not over its edges.
    Window const other_frame = desk.make(20, 10, 270, 185, 0);
    Window const other = desk.make(0, 0, 270, 185, 5555, other_frame);
    desk.map(client);
    desk.map(other);
    desk.map(frame);
    desk.set_windows("_NET_CLIENT_LIST_STACKING", { client, other });
    desk.set_windows("_NET_ACTIVE_WINDOW", { 0 });
    ActivityProbe probe;
    ASSERT_TRUE(probe.connected());
    run_steps(probe, {
        { "the holder not mapped", [] {}, {}, std::nullopt },
        { "the holder mapped", [&] { desk.map(holder); }, { 4444 }, std::nullopt },
        { "the client active", [&] { desk.set_windows("_NET_ACTIVE_WINDOW", { client }); }, { 4444 }, 4444 },
        { "the active client's process told anew", [&] { desk.set_cardinal(client, "_NET_WM_PID", XA_CARDINAL, 4445); },
            { 4445 }, 4445 },
        { "a frame above it", [&] { desk.map(other_frame); }, { 5555 }, 4445 },
        // Partly covered before and after, and only the holder and the client move.
        { "the holder moved within the frame, partly out from under", [&] { desk.move(holder, 100, 0, 300, 200); },
            { 5555, 4445 }, 4445 },
        { "hidden by the window manager", [&] {
             desk.set_cardinal(client, "_NET_WM_STATE", XA_ATOM, XInternAtom(desk.display(), "_NET_WM_STATE_HIDDEN", False));
         },
            { 5555 }, 4445 },
        { "the list restacked", [&] { desk.set_windows("_NET_CLIENT_LIST_STACKING", { other }); }, { 5555 }, 4445 },
        { "the other active", [&] { desk.set_windows("_NET_ACTIVE_WINDOW", { other }); }, { 5555 }, 5555 },
    });
}

TEST_F(Probe, IdleTimeFollowsInput)
{
    ActivityProbe probe;
    ASSERT_EQ(std::system("xdotool mousemove 20 20"), 0);
    std::uint32_t const after_input = probe.idle_ms();
    EXPECT_LT(after_input, 60000u);
    // It grows while nothing happens...
    auto const end = std::chrono::steady_clock::now() + 60s;
    std::uint32_t later = probe.idle_ms();
    while (later < after_input + 300 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        later = probe.idle_ms();
    }
    EXPECT_GE(later, after_input + 300);
    // ...and drops back with the next input.
    ASSERT_EQ(std::system("xdotool mousemove 40 40"), 0);
    EXPECT_LT(probe.idle_ms(), later);
}

TEST_F(Probe, WhileTheUserIsAwayTheIdleTimeIsCountedWithoutAskingUntilInputComes)
{
    ActivityProbe probe;
    std::uint32_t const counted_from = away_until_counted(probe);
    ASSERT_GE(counted_from, IdleWatch::k_watch_from_ms);

    // With the server held by another client a question would wait for it; the count does not.
    XGrabServer(desk.display());
    XSync(desk.display(), False);
    auto counted = std::async(std::launch::async, [&probe] { return probe.idle_ms(); });
    bool const answered = counted.wait_for(20s) == std::future_status::ready;
    XUngrabServer(desk.display());
    XSync(desk.display(), False);
    ASSERT_TRUE(answered) << "the look asked the X server";
    std::uint32_t const count = counted.get();
    EXPECT_GE(count, counted_from);
    // ...and it is the server's own idle time.
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    ASSERT_NE(XScreenSaverQueryInfo(desk.display(), desk.root(), info), 0);
    std::uint32_t const server = static_cast<std::uint32_t>(info->idle);
    XFree(info);
    EXPECT_NEAR(static_cast<double>(probe.idle_ms()), static_cast<double>(server), 500.0);

    // Input ends the count at once, well before the next check would find it.
    ASSERT_EQ(std::system("xdotool mousemove 30 30"), 0);
    auto const soon = std::chrono::steady_clock::now() + IdleWatch::k_check_every / 2;
    std::uint32_t after_input = probe.idle_ms();
    while (after_input >= count && std::chrono::steady_clock::now() < soon) {
        std::this_thread::sleep_for(20ms);
        after_input = probe.idle_ms();
    }
    EXPECT_LT(after_input, IdleWatch::k_watch_from_ms);
    // The whole look sees it too.
    (void)probe.foreground_pid();
    (void)probe.visible_pids();
    EXPECT_LT(probe.idle_ms(), IdleWatch::k_watch_from_ms);
}

// The count is confirmed by the server's check alarm rather than by asking the server: through
// the time the check is due, and a while after, looks answer while the server serves no one but
// its holder. About 15 s: the check rings 10 s into the count.
TEST_F(Probe, AwayLongerThanACheckTheCountIsConfirmedWithoutAsking)
{
    ActivityProbe probe;
    std::uint32_t const counted_from = away_until_counted(probe);
    ASSERT_GE(counted_from, IdleWatch::k_watch_from_ms);
    auto const counting = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < counting + IdleWatch::k_check_every - 2s) {
        (void)probe.idle_ms();
        std::this_thread::sleep_for(200ms);
    }
    // Looks as the poller takes them, until the check has been due a while: without its ring a
    // look would ask, and wait for the server.
    XGrabServer(desk.display());
    XSync(desk.display(), False);
    auto const past_check = counting + IdleWatch::k_check_every + IdleWatch::k_check_grace + 1s;
    auto looks = std::async(std::launch::async, [&probe, past_check] {
        std::uint32_t idle = 0;
        while (std::chrono::steady_clock::now() < past_check) {
            idle = probe.idle_ms();
            std::this_thread::sleep_for(200ms);
        }
        return idle;
    });
    bool const answered = looks.wait_until(past_check + 5s) == std::future_status::ready;
    XUngrabServer(desk.display());
    XSync(desk.display(), False);
    ASSERT_TRUE(answered) << "a look asked the X server";
    EXPECT_GE(looks.get(), counted_from + 10000);
}

}
}
