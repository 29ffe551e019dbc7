// The seal window takes the keyboard when it opens, although no action of the user led to it:
// the keys go to its page (Esc closes the seal screen) instead of to the window the user was in,
// on a bare X server and under a window manager whose focus-stealing prevention guards that
// window (openbox) while the user is busy in it. The full-screen seal keeps the keyboard and
// the front when the user opens the main window from the tray behind it.

#include "app/desktop/seal_window.h"
#include "app/desktop/tray_handlers.h"
#include "app/pages/app_config.h"
#include "tests/support/desktop/child_process.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/desktop/x11_windows.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

// After gtest: X11's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::shared_shell;
using wintest::spin_until;

constexpr char const* k_openbox = "/usr/bin/openbox";
constexpr char const* k_xdotool = "/usr/bin/xdotool";

enum class Manager { Bare, Openbox };

// How the seal comes: a program sealed full screen (the default style), the same through the
// window kept ready at start-up, the away question, a program sealed as a card.
enum class Seal { FullScreen, KeptReady, Away, Card };

struct FocusCase {
    Manager manager;
    Seal seal;
};

std::string case_name(::testing::TestParamInfo<FocusCase> const& info)
{
    std::string name = info.param.manager == Manager::Bare ? "NoWindowManager" : "Openbox";
    switch (info.param.seal) {
    case Seal::FullScreen: return name + "FullScreen";
    case Seal::KeptReady: return name + "KeptReady";
    case Seal::Away: return name + "AwayQuestion";
    case Seal::Card: return name + "Card";
    }
    return name;
}

// Another program's window that the user is working in: its own X connection, mapped and
// given the focus the way the desktop gives it (a click under a window manager).
class WindowBehind {
public:
    explicit WindowBehind(Manager manager)
        : m_display(XOpenDisplay(nullptr))
    {
        if (m_display == nullptr)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, 400, 300, 0, 0, 0xFFFFFF);
        XStoreName(m_display, m_window, "Editor behind the seal");
        XSelectInput(m_display, m_window, KeyPressMask | ButtonPressMask | FocusChangeMask | PropertyChangeMask);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        m_manager = manager;
    }
    ~WindowBehind()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    WindowBehind(WindowBehind const&) = delete;
    WindowBehind& operator=(WindowBehind const&) = delete;

    unsigned long id() const { return m_window; }

    bool viewable()
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(m_display, m_window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // A window manager that is still starting may drop a map request that came too early, so
    // the request is made again every second until the window is on screen.
    bool shown(std::chrono::seconds limit)
    {
        for (auto waited = 0s; waited < limit; ++waited) {
            if (spin_until([&] { return viewable(); }, 1s))
                return true;
            XMapRaised(m_display, m_window);
            XSync(m_display, False);
        }
        return viewable();
    }

    // A click into the window, which then notes the click's time as its user's latest action,
    // as toolkits do for the window manager. Answers that time.
    std::optional<unsigned long> clicked()
    {
        XEvent event;
        while (XCheckTypedWindowEvent(m_display, m_window, ButtonPress, &event)) {
        }
        test::ChildProcess click(k_xdotool, { "mousemove", "--window", std::to_string(m_window), "50", "50", "click", "1" });
        if (click.wait_exit(30s) != 0)
            return std::nullopt;
        std::optional<unsigned long> time;
        spin_until([&] {
            if (XCheckTypedWindowEvent(m_display, m_window, ButtonPress, &event))
                time = event.xbutton.time;
            return time.has_value();
        }, 30s);
        if (time) {
            auto const value = static_cast<long>(*time);
            XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                PropModeReplace, reinterpret_cast<unsigned char const*>(&value), 1);
            XSync(m_display, False);
        }
        return time;
    }

    // Gives the window the focus as the user would, until it has it (a window manager that is
    // still starting may not take the request yet).
    bool focused(test::X11Session& x, std::chrono::seconds limit)
    {
        for (auto waited = 0s; waited < limit; ++waited) {
            if (m_manager == Manager::Openbox) {
                // A switch to it through the desktop: the window manager activates it.
                test::ChildProcess activate(k_xdotool, { "windowactivate", std::to_string(m_window) });
                activate.wait_exit(30s);
            } else {
                XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
                XSync(m_display, False);
            }
            if (spin_until([&] { return x.has_focus(m_window); }, 1s))
                return true;
        }
        return false;
    }

private:
    Display* m_display { nullptr };
    unsigned long m_window { 0 };
    Manager m_manager { Manager::Bare };
};

// The ancestor of `window` that is a child of the root: the window itself, or the frame that a
// window manager put it in.
Window top_level_of(Display* display, Window window)
{
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

// True when `upper` is stacked above `lower` among the screen's top-level windows.
bool stacked_above(unsigned long upper, unsigned long lower)
{
    Display* display = gdk_x11_get_default_xdisplay();
    Window const top = top_level_of(display, upper), bottom = top_level_of(display, lower);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (top == 0 || bottom == 0 || XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return false;
    int top_at = -1, bottom_at = -1;
    for (unsigned i = 0; i < count; ++i) { // bottom first
        if (children[i] == top)
            top_at = static_cast<int>(i);
        if (children[i] == bottom)
            bottom_at = static_cast<int>(i);
    }
    if (children != nullptr)
        XFree(children);
    return top_at > bottom_at && bottom_at >= 0;
}

unsigned long x_window_of(GtkWindow* window)
{
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    return surface != nullptr ? GDK_WINDOW_XID(surface) : 0;
}

// True while a window manager runs: the root names its check window, and that window exists (a
// manager that ended leaves the name behind).
bool window_manager_running()
{
    Display* display = gdk_x11_get_default_xdisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    Window check = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
            False, XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && count == 1 && format == 32)
        check = *reinterpret_cast<Window*>(data);
    if (data != nullptr)
        XFree(data);
    if (check == 0)
        return false;
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    XWindowAttributes attributes {};
    bool const exists = XGetWindowAttributes(display, check, &attributes) != 0;
    return gdk_x11_display_error_trap_pop(gdk_display) == 0 && exists;
}

class SealFocus : public wintest::GuardedSuite<::testing::TestWithParam<FocusCase>> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GuardedSuite::SetUp());
        ASSERT_TRUE(std::filesystem::exists(k_xdotool)) << "xdotool is missing: bash scripts/setup.sh --ui";
        if (GetParam().manager == Manager::Openbox) {
            ASSERT_TRUE(std::filesystem::exists(k_openbox)) << "openbox is missing: bash scripts/setup.sh --ui";
            m_manager = std::make_unique<test::ChildProcess>(k_openbox, std::vector<std::string> { "--sm-disable" });
            ASSERT_TRUE(spin_until(window_manager_running, 30s)) << "openbox did not start";
        }
        m_behind = std::make_unique<WindowBehind>(GetParam().manager);
        ASSERT_TRUE(m_behind->shown(30s)) << "the window behind was not shown";
        ASSERT_TRUE(m_behind->focused(m_x, 30s)) << "the window behind has no focus";
    }

    void TearDown() override
    {
        shared_shell().close_window("seal");
        spin_until([] { return gtk_window_of(shared_shell(), "seal") == nullptr; }, 30s);
        s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
        m_behind.reset();
        if (m_manager) {
            // The next case starts on a bare server again.
            ::kill(m_manager->pid(), SIGTERM);
            m_manager->wait_exit(30s);
            m_manager.reset();
            spin_until([] { return !window_manager_running(); }, 30s);
        }
    }

    // Opens the seal of this case from another thread, as the poller does, and waits until it
    // and its page have the keyboard.
    void open_seal()
    {
        Shell& shell = shared_shell();
        Seal const seal = GetParam().seal;
        if (seal == Seal::KeptReady) {
            prepare_seal_window(shell);
            ASSERT_TRUE(spin_until([&] { return shell.page_ready("seal-spare"); }, 60s));
        }
        if (seal == Seal::Away)
            s_guard->set_status_reply(wintest::FakeGuard::k_away_status);

        if (GetParam().manager == Manager::Openbox) {
            // The user is busy in the other window as the seal comes: a window manager holds
            // back a window that an application maps or asks to activate then.
            ASSERT_TRUE(m_behind->clicked());
            ASSERT_TRUE(m_x.has_focus(m_behind->id()));
        }
        std::string const name = "Focus Game " + std::to_string(::getpid());
        wintest::run_beside_loop([&] {
            AppHandle const app(shell);
            if (seal == Seal::Away)
                away_question(app);
            else
                seal_app(app, name, false, seal == Seal::Card);
        });
        ASSERT_NE(gtk_window_of(shell, "seal"), nullptr);
        ASSERT_TRUE(spin_until([&] { return m_x.has_focus(x_window_of(gtk_window_of(shell, "seal"))); }, 30s))
            << "the keyboard stayed with the window behind";
        ASSERT_TRUE(spin_until([&] { return shell.page_ready("seal"); }, 60s));
        EXPECT_TRUE(spin_until([&] {
            return wintest::run_page_js(web_view_of(shell, "seal"), "return document.hasFocus();") == "true";
        }, 30s));
    }


    test::X11Session m_x;
    std::unique_ptr<test::ChildProcess> m_manager;
    std::unique_ptr<WindowBehind> m_behind;
};

TEST_P(SealFocus, TheSealWindowTakesTheKeyboard)
{
    Shell& shell = shared_shell();
    Seal const seal = GetParam().seal;
    ASSERT_NO_FATAL_FAILURE(open_seal());

    if (seal == Seal::Away)
        return; // the question must be answered; Esc does not close it
    // The user's Esc reaches the page, which closes its window.
    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([&] { return gtk_window_of(shell, "seal") == nullptr; }, 30s)) << "Esc did not reach the seal screen";
    if (seal == Seal::KeptReady) {
        // The next seal finds a window ready again.
        EXPECT_TRUE(spin_until([&] { return shell.page_ready("seal-spare"); }, 60s));
        EXPECT_FALSE(shell.visible("seal-spare"));
    }
}

// The seals that cover the screen (the card leaves the user free to work in the main window).
class FullScreenSealFocus : public SealFocus { };

// "Open Dorv" from the tray while the full-screen seal is up: the main window opens behind the
// seal, which keeps the keyboard (Esc still closes it).
TEST_P(FullScreenSealFocus, OpenDorvLeavesTheFullScreenSealInFront)
{
    Shell& shell = shared_shell();
    Seal const seal = GetParam().seal;
    if (gtk_window_of(shell, k_main_window.label) == nullptr) {
        // As at start: made hidden, its page loaded when it first shows.
        ASSERT_TRUE(shell.create_window(k_main_window, k_main_window.page));
    }
    ASSERT_NO_FATAL_FAILURE(open_seal());
    unsigned long const sealed = x_window_of(gtk_window_of(shell, "seal"));

    handle_tray_menu_event(AppHandle(shell), k_menu_open);
    unsigned long const main = x_window_of(gtk_window_of(shell, k_main_window.label));
    ASSERT_TRUE(spin_until([&] { return m_x.viewable(main); }, 30s)) << "the main window did not open";
    // Long enough for the main window's own requests for the front and the keyboard to be
    // handled; the seal must hold both once they are.
    spin_until([] { return false; }, 1s);
    EXPECT_TRUE(spin_until([&] { return m_x.has_focus(sealed) && stacked_above(sealed, main); }, 30s))
        << "the main window took the keyboard or the front from the seal";
    spin_until([] { return false; }, 500ms);
    EXPECT_TRUE(m_x.has_focus(sealed));
    EXPECT_TRUE(stacked_above(sealed, main));

    if (seal != Seal::Away) {
        ASSERT_TRUE(wintest::press_escape());
        EXPECT_TRUE(spin_until([&] { return gtk_window_of(shell, "seal") == nullptr; }, 30s)) << "Esc did not reach the seal screen";
    }
    gtk_widget_hide(GTK_WIDGET(gtk_window_of(shell, k_main_window.label)));
}

INSTANTIATE_TEST_SUITE_P(Desktops, SealFocus,
    ::testing::Values(FocusCase { Manager::Bare, Seal::FullScreen }, FocusCase { Manager::Bare, Seal::KeptReady },
        FocusCase { Manager::Bare, Seal::Away }, FocusCase { Manager::Bare, Seal::Card },
        FocusCase { Manager::Openbox, Seal::FullScreen }, FocusCase { Manager::Openbox, Seal::KeptReady },
        FocusCase { Manager::Openbox, Seal::Away }, FocusCase { Manager::Openbox, Seal::Card }),
    case_name);
INSTANTIATE_TEST_SUITE_P(Desktops, FullScreenSealFocus,
    ::testing::Values(FocusCase { Manager::Bare, Seal::FullScreen }, FocusCase { Manager::Bare, Seal::KeptReady },
        FocusCase { Manager::Bare, Seal::Away }, FocusCase { Manager::Openbox, Seal::FullScreen },
        FocusCase { Manager::Openbox, Seal::KeptReady }, FocusCase { Manager::Openbox, Seal::Away }),
    case_name);

}
}
