// The real window shell under Xvfb: the main window as configured, its module page from the
// app's own scheme, the bridge from page to C++ and back (through the real guard client to a
// fake guard on the loopback), the content security policy, and what other origins get.
// Runs in a private network namespace (the fake guard owns port 47913) on a private X server.

#include "app/pages/app_config.h"
#include "app/desktop/app_context.h"
#include "app/assets/asset_table.h"
#include "app/desktop/page_commands.h"
#include "app/pages/commands.h"
#include "app/guard_link/guard_client.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/pages/worker_pool.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/test_watchdog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

using wintest::FakeGuard;
using wintest::run_page_js;
using wintest::spin_until;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 that serves one connection after another on its own thread:
// the foreign server a refused navigation must never reach.
class Listener {
public:
    using Serve = std::function<void(int fd)>;
    Listener(std::uint16_t port, Serve serve)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int const yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 16) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                int const connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    return;
                serve(connection);
                ::close(connection);
            }
        });
    }
    ~Listener() { stop(); }
    void stop()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool listening() const { return m_fd >= 0; }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd { -1 };
    std::uint16_t m_port { 0 };
    std::thread m_thread;
};

std::string read_line(int fd)
{
    std::string line;
    char c;
    for (;;) {
        ssize_t const n = ::recv(fd, &c, 1, 0);
        // A receive with a time-out fails with EINTR when the thread is woken for any signal;
        // that is not the end of the line.
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || c == '\n')
            return line;
        line += c;
    }
}

std::filesystem::path output_dir()
{
    char const* dir = std::getenv("DORV_TEST_OUTPUT");
    std::filesystem::path path = dir ? dir : "test-output";
    std::filesystem::create_directories(path);
    return path;
}

class ShellUnderX : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_guard = new FakeGuard();
        s_context = new AppContext(build_app_context(ui_assets()));
        s_pool = new WorkerPool();
        s_commands = new Commands(*s_pool, [](json::Value const& request) { return guard_exchange(request); });
        s_shell = new Shell(*s_context, page_commands_bridge(*s_commands), make_gtk_backend(*s_context));
        s_shell->set_close_handler([](std::string const& label) {
            s_closed.push_back(label);
            return true; // keep it, as the app hides its main window
        });
        s_shell->set_url_opener([](std::string const& url, BridgeAnswer answer) {
            s_opened.push_back(url);
            answer(json::Value());
        });
        WindowSpec main = k_main_window;
        main.load_when_shown = false;
        s_shell->create_window(main, main.page);
    }

    static WebKitWebView* view() { return web_view_of(*s_shell, "main"); }
    static GtkWindow* window() { return gtk_window_of(*s_shell, "main"); }

    static inline FakeGuard* s_guard;
    static inline AppContext* s_context;
    static inline WorkerPool* s_pool;
    static inline Commands* s_commands;
    static inline Shell* s_shell;
    static inline std::vector<std::string> s_closed;
    static inline std::vector<std::string> s_opened;
};

TEST_F(ShellUnderX, MainWindowIsMadeHiddenAsConfigured)
{
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(s_guard->listening()) << "port 47913 is taken: run in a private network namespace";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window())));
    EXPECT_STREQ(gtk_window_get_title(window()), "Dorv");
    EXPECT_FALSE(gtk_window_get_decorated(window()));
    EXPECT_FALSE(gtk_window_get_resizable(window()));

    s_shell->show_window("main");
    ASSERT_TRUE(spin_until([] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
    int width = 0, height = 0;
    ASSERT_TRUE(spin_until([&] {
        gtk_window_get_size(window(), &width, &height);
        return width == 860 && height == 580;
    })) << width << " x " << height;

    // Centred on its monitor.
    GdkRectangle monitor {};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window()));
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
                                                                      : gdk_display_get_monitor(display, 0),
        &monitor);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &x, &y);
    EXPECT_EQ(x, monitor.x + (monitor.width - 860) / 2);
    EXPECT_EQ(y, monitor.y + (monitor.height - 580) / 2);
}

// A window the user may never open (the main window of an app started hidden) costs no page
// until it is first shown; from then on hiding and showing it keeps the page it has.
TEST_F(ShellUnderX, AWindowLoadedWhenShownLoadsNothingBeforeAndKeepsItsPageAfter)
{
    WindowSpec spec = k_main_window;
    spec.label = "later";
    spec.load_when_shown = true;
    ASSERT_TRUE(s_shell->create_window(spec, "index.html"));
    GtkWindow* later = gtk_window_of(*s_shell, "later");
    // Its web view is made only with its first page, so no web process starts for it before.
    EXPECT_EQ(web_view_of(*s_shell, "later"), nullptr) << "a web view was made before the window showed";
    EXPECT_FALSE(s_shell->page_ready("later"));
    EXPECT_EQ(s_shell->page_address("later"), "dorv://app/index.html");
    s_shell->evaluate_script_when_ready("later", "window.mark = 'first load';");

    for (int round = 0; round < 2; ++round) {
        s_shell->show_window("later");
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(later)) && s_shell->page_ready("later"); }))
            << "round " << round;
        WebKitWebView* later_view = web_view_of(*s_shell, "later");
        ASSERT_NE(later_view, nullptr) << "round " << round;
        EXPECT_STREQ(webkit_web_view_get_uri(later_view), "dorv://app/index.html");
        // The same page answers each time: shown again, it was not loaded again.
        EXPECT_EQ(run_page_js(later_view, "return window.mark;"), "first load") << "round " << round;
        gtk_widget_hide(GTK_WIDGET(later));
    }
    gtk_widget_destroy(GTK_WIDGET(later));
    EXPECT_EQ(gtk_window_of(*s_shell, "later"), nullptr);
}

TEST_F(ShellUnderX, LoadsItsModulePageFromTheAppScheme)
{
    // The page's own module polls the guard's status through dorv.js and the bridge.
    std::string const status = "{\"since\":9007199254740991,\"type\":\"status\"}";
    EXPECT_TRUE(spin_until([&] {
        auto const lines = s_guard->lines();
        return std::find(lines.begin(), lines.end(), status) != lines.end();
    })) << "the page never asked the guard for its status";
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "dorv://app/index.html");
    EXPECT_EQ(run_page_js(view(), "return [...document.scripts].map(s => s.type + ' ' + s.src).join();"),
        "module dorv://app/app.js");
}

TEST_F(ShellUnderX, BridgeCallReachesTheGuardAndComesBack)
{
    auto const before = s_guard->lines().size();
    EXPECT_EQ(run_page_js(view(),
                  "return JSON.stringify(await window.dorvBridge.invoke('guard', "
                  "{ request: { type: 'status', since: 9007199254740991 } }));"),
        "{\"events\":[],\"seq\":0,\"snapshot\":{\"bankMs\":600000}}");
    auto const lines = s_guard->lines();
    ASSERT_GT(lines.size(), before);
    EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                  "{\"since\":9007199254740991,\"type\":\"status\"}"),
        lines.end());

    EXPECT_EQ(run_page_js(view(), "try { await window.dorvBridge.invoke('Guard', {}); return 'resolved'; }"
                             " catch (e) { return typeof e + ': ' + e; }"),
        "string: command Guard not found");
}

TEST_F(ShellUnderX, WindowOperationsAndTheOpenerGoThroughTheShell)
{
    EXPECT_EQ(run_page_js(view(), "return String(await window.dorvBridge.window.close());"), "null");
    EXPECT_EQ(s_closed, std::vector<std::string> { "main" });
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window()))); // the close handler kept it

    EXPECT_EQ(run_page_js(view(), "return String(await window.dorvBridge.openUrl('https://example.org/help'));"), "null");
    EXPECT_EQ(run_page_js(view(), "try { await window.dorvBridge.openUrl('file:///etc/passwd'); return 'opened'; }"
                             " catch (e) { return typeof e + ': ' + e; }"),
        "string: not allowed to open file:///etc/passwd");
    EXPECT_EQ(s_opened, std::vector<std::string> { "https://example.org/help" });
}

TEST_F(ShellUnderX, PagesRunUnderThePolicy)
{
    EXPECT_EQ(run_page_js(view(), "const s = document.createElement('script');"
                             "s.textContent = 'window.inlineRan = true;';"
                             "document.head.append(s);"
                             "await new Promise(r => setTimeout(r, 50));"
                             "return String(window.inlineRan);"),
        "undefined");
}

TEST_F(ShellUnderX, OtherPagesCannotCallCommands)
{
    // The message handler is visible to every frame; holding it is not enough.
    EXPECT_EQ(run_page_js(view(), "return await window.webkit.messageHandlers.dorv.postMessage("
                             "JSON.stringify({ kind: 'invoke', command: 'guard', args: { request: null } }));"),
        "{\"error\":\"the bridge is not available to this page\",\"ok\":false}");

    // Frames below the top one get no bridge of their own.
    EXPECT_EQ(run_page_js(view(), "const f = document.createElement('iframe');"
                             "document.body.append(f);"
                             "const has = 'dorvBridge' in f.contentWindow;"
                             "f.remove();"
                             "return String(has);"),
        "false");

    // The window never leaves the app's origin, so no other page ever runs in it.
    std::atomic<int> requests { 0 };
    Listener foreign(0, [&](int fd) {
        // WebKit may open a connection ahead of a navigation it has not yet been allowed
        // (a preconnect); only a request that arrives counts.
        timeval wait { 0, 200000 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (read_line(fd).empty())
            return;
        ++requests;
        std::string const page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, page.data(), page.size(), MSG_NOSIGNAL);
    });
    ASSERT_TRUE(foreign.listening());
    std::string const address = "http://127.0.0.1:" + std::to_string(foreign.port()) + "/";
    run_page_js(view(), "location.href = '" + address + "'; return 'asked';");
    webkit_web_view_load_uri(view(), address.c_str());
    // Nothing happens when a navigation is refused, so there is no event to wait for: give a
    // load that was let through ample time to reach the server.
    EXPECT_FALSE(spin_until([&] { return requests > 0; }, 2s));
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "dorv://app/index.html");
    EXPECT_EQ(run_page_js(view(), "return typeof window.dorvBridge;"), "object");
}

TEST_F(ShellUnderX, ScreenshotOfTheMainWindow)
{
    // Wait until the page has painted: the eye in the title bar shows crimson.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window()));
    GdkPixbuf* shot = nullptr;
    bool const painted = spin_until([&] {
        if (shot)
            g_object_unref(shot);
        shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, 860, 580);
        if (!shot)
            return false;
        guchar const* pixels = gdk_pixbuf_get_pixels(shot);
        int const stride = gdk_pixbuf_get_rowstride(shot);
        int const channels = gdk_pixbuf_get_n_channels(shot);
        for (int y = 10; y < 30; ++y) {
            for (int x = 10; x < 36; ++x) {
                guchar const* p = pixels + y * stride + x * channels;
                if (p[0] > 170 && p[1] < 80 && p[2] < 90)
                    return true;
            }
        }
        return false;
    });
    ASSERT_NE(shot, nullptr);
    auto const path = output_dir() / "main-window.png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
    EXPECT_TRUE(painted) << "the page never painted its title bar";
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ShellUnderX, GuardGoneGivesGuardNotRunning)
{
    s_guard->stop();
    EXPECT_EQ(run_page_js(view(), "const { ask } = await import('./dorv.js');"
                             "try { await ask({ type: 'status', since: 9007199254740991 }); return 'resolved'; }"
                             " catch (e) { return typeof e + ': ' + e; }"),
        "string: guard-not-running");
}

}
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A step that hangs on the X server or the web view ends the program with its name.
    dorv::test::install_test_watchdog(std::chrono::seconds(180));
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "shell tests: no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
