// The real `dorv` program started as the user starts it, on this test's X server and session
// bus: hidden or shown at start, one instance per session, the tray menu's Quit, closing the
// main window, and start at login turned on once on the first run.

#include "app/desktop/tray_handlers.h"
#include "app/pages/app_config.h"
#include "app/system/linux/autostart_entry.h"

#include "tests/support/desktop/child_process.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/status_watcher.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/desktop/x11_windows.h"
#include "tests/support/files.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::MockStatusWatcher;
using test::read_text;
using test::SessionBus;
using test::wait_until;
using test::X11Session;
using wintest::children_named;

std::string const k_dorv = std::string(DORV_BIN_DIR) + "/dorv";

using wintest::app_process;

bool runs_web_process(pid_t dorv) { return !children_named(app_process(dorv), "WebKitWebProces").empty(); }

// Whether the process's environment holds the line, e.g. "Malloc=1".
bool environment_has(pid_t pid, std::string const& line)
{
    std::string const all = read_text("/proc/" + std::to_string(pid) + "/environ");
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        if (all.compare(start, end - start, line) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

constexpr char const* k_menu_interface = "com.canonical.dbusmenu";

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(k_dorv)) << k_dorv;
        m_config = m_root / "config";
        ASSERT_TRUE(s_x11->open()) << "no display";
    }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> const& arguments, std::map<std::string, std::string> extra = {})
    {
        extra.emplace("XDG_CONFIG_HOME", m_config.string());
        std::string const log = (m_root / ("stderr-" + std::to_string(++m_starts))).string();
        m_last_stderr = log;
        return std::make_unique<ChildProcess>(k_dorv, arguments, extra, log);
    }

    fs::path entry() const { return m_config / "autostart" / (std::string(k_app_identifier) + ".desktop"); }
    fs::path marker() const { return m_config / std::string(k_app_identifier) / "autostart-set"; }

    // Set-up writes the marker after it has dealt with the main window, so once the marker is
    // there the window has been shown or kept hidden. The file is made first and its "1" written
    // after: set-up is done once the "1" is in (a test that ends the program as soon as the file
    // appears could otherwise leave it empty).
    bool set_up_done() const { return read_text(marker().string()) == "1"; }

    // One connection for the whole program: it also keeps the X server from resetting itself
    // each time the last program under test goes away.
    static void SetUpTestSuite() { s_x11 = new X11Session(); }

    bool shows(ChildProcess& dorv) { return s_x11->shows(app_process(dorv.pid()), "Dorv"); }
    bool focused(ChildProcess& dorv)
    {
        for (unsigned long window : s_x11->windows_of(app_process(dorv.pid()), "Dorv")) {
            if (s_x11->viewable(window) && s_x11->has_focus(window))
                return true;
        }
        return false;
    }

    test::TempDir m_root { "startup" };
    fs::path m_config;
    std::string m_last_stderr;
    int m_starts { 0 };
    static inline X11Session* s_x11 = nullptr;
    SessionBus m_bus;
};

TEST_F(StartupTest, HiddenStartPutsUpTheTrayAndTurnsStartAtLoginOnWithoutAWindow)
{
    MockStatusWatcher watcher;
    auto dorv = start({ "--hidden" });
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item) << read_text(m_last_stderr);
    ASSERT_TRUE(wait_until([&] { return set_up_done(); }));

    EXPECT_FALSE(shows(*dorv));
    EXPECT_TRUE(dorv->running());
    EXPECT_EQ(read_text(marker().string()), "1");
    // Nothing is on screen, but in its first minutes the app keeps the seal window ready, with
    // a web process of its own: a sealed program that starts with the session is closed then,
    // and its seal shows without starting a process and loading a page first.
    EXPECT_TRUE(wait_until([&] { return runs_web_process(dorv->pid()); }));

    // The poller runs and reaches the icon: there is no guard here, and the tooltip says so.
    auto tooltip = [&] {
        GVariant* value = m_bus.property(item->sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
        std::string text;
        if (value != nullptr) {
            char const* title = nullptr;
            g_variant_get_child(value, 2, "&s", &title);
            text = title;
            g_variant_unref(value);
        }
        return text;
    };
    EXPECT_TRUE(wait_until([&] { return tooltip() == "Dorv: Dorv Guard isn't running"; })) << tooltip();
    EXPECT_EQ(read_text(entry().string()), autostart_entry_text(fs::canonical(k_dorv).string()));
}

TEST_F(StartupTest, PlainStartShowsTheMainWindowWithTheFocus)
{
    MockStatusWatcher watcher;
    auto dorv = start({});
    ASSERT_TRUE(wait_until([&] { return shows(*dorv); })) << read_text(m_last_stderr);
    EXPECT_TRUE(wait_until([&] { return focused(*dorv); }));
}

TEST_F(StartupTest, ASecondStartHandsOverEndsWithZeroAndTheFirstShowsItsWindow)
{
    MockStatusWatcher watcher;
    auto first = start({ "--hidden" });
    ASSERT_TRUE(watcher.wait_for_item()) << read_text(m_last_stderr);
    ASSERT_TRUE(wait_until([&] { return set_up_done(); }));
    ASSERT_FALSE(shows(*first));

    // Even a hidden second start brings the window up.
    auto second = start({ "--hidden" });
    EXPECT_EQ(second->wait_exit(), 0);
    EXPECT_EQ(read_text(m_last_stderr), "");
    EXPECT_TRUE(wait_until([&] { return shows(*first); }));
    EXPECT_TRUE(first->running());
    EXPECT_EQ(watcher.items().size(), 1u) << "the second start must not make a tray icon";
}

TEST_F(StartupTest, AnotherSessionOfTheSameUserGetsAnAppOfItsOwn)
{
    MockStatusWatcher watcher;
    auto first = start({ "--hidden" });
    ASSERT_TRUE(watcher.wait_for_item()) << read_text(m_last_stderr);
    ASSERT_TRUE(wait_until([&] { return set_up_done(); }));

    // The same user's second session: a screen of its own (the bus here is the same one, as
    // with a user bus that every session shares, so its watcher sees both icons).
    test::ExtraDisplay other;
    ASSERT_FALSE(other.name().empty()) << "no second X server";
    X11Session other_screen(other.name());
    ASSERT_TRUE(other_screen.open());
    auto second = start({}, { { "DISPLAY", other.name() } });
    EXPECT_TRUE(watcher.wait_for_item(2)) << "the second session has no tray icon: " << read_text(m_last_stderr);
    EXPECT_TRUE(wait_until([&] { return other_screen.shows(app_process(second->pid()), "Dorv"); }));
    EXPECT_TRUE(second->running());
    EXPECT_FALSE(shows(*first)) << "the first session's window stays as it was";

    // A later start in that session, its display written another way, hands over to its app.
    auto third = start({ "--hidden" }, { { "DISPLAY", "unix" + other.name() + ".0" } });
    EXPECT_EQ(third->wait_exit(), 0) << read_text(m_last_stderr);
    EXPECT_EQ(watcher.items().size(), 2u);
    EXPECT_FALSE(shows(*first));
    EXPECT_TRUE(first->running());
}

TEST_F(StartupTest, QuitInTheTrayMenuEndsTheAppWithZeroAndTakesTheIconAway)
{
    MockStatusWatcher watcher;
    auto dorv = start({ "--hidden" });
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item) << read_text(m_last_stderr);
    ASSERT_TRUE(m_bus.name_has_owner(item->service));

    GVariant* menu = m_bus.property(item->sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
    ASSERT_NE(menu, nullptr);
    std::string const menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);

    // Find the quit item by its text, as a tray host would show it.
    GVariant* layout = m_bus.call(item->sender, menu_path, k_menu_interface, "GetLayout",
        g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    gint32 quit_id = -1;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
        char const* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label) && std::string_view(label) == k_menu_quit_text)
            quit_id = id;
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    ASSERT_NE(quit_id, -1);

    GVariant* clicked = m_bus.call(item->sender, menu_path, k_menu_interface, "Event",
        g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u));
    if (clicked != nullptr)
        g_variant_unref(clicked);
    EXPECT_EQ(dorv->wait_exit(), 0);
    EXPECT_FALSE(m_bus.name_has_owner(item->service));
}

TEST_F(StartupTest, ActivateShowsTheHiddenWindowAndClosingItOnlyHidesIt)
{
    MockStatusWatcher watcher;
    auto dorv = start({ "--hidden" });
    auto item = watcher.wait_for_item();
    ASSERT_TRUE(item) << read_text(m_last_stderr);
    ASSERT_TRUE(wait_until([&] { return set_up_done(); }));
    ASSERT_FALSE(shows(*dorv));

    for (int round = 0; round < 2; ++round) {
        GVariant* reply = m_bus.call(item->sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
            g_variant_new("(ii)", 0, 0));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
        ASSERT_TRUE(wait_until([&] { return shows(*dorv); })) << "round " << round;
        // The pages are served by the system allocator, in the app and in its web process.
        EXPECT_TRUE(environment_has(app_process(dorv->pid()), "Malloc=1"));
        for (pid_t web : children_named(app_process(dorv->pid()), "WebKitWebProces"))
            EXPECT_TRUE(environment_has(web, "Malloc=1"));
        EXPECT_TRUE(runs_web_process(dorv->pid()));

        // The window manager's close request (close button, Alt+F4).
        for (unsigned long window : s_x11->windows_of(app_process(dorv->pid()), "Dorv")) {
            if (s_x11->viewable(window))
                s_x11->request_close(window);
        }
        EXPECT_TRUE(wait_until([&] { return !shows(*dorv); })) << "round " << round;
        EXPECT_TRUE(dorv->running());
    }
    EXPECT_TRUE(m_bus.name_has_owner(item->service)) << "the tray icon stays";
}

TEST_F(StartupTest, StartAtLoginIsTurnedOnOnceAndATurnedOffSettingStaysOff)
{
    {
        MockStatusWatcher watcher;
        auto dorv = start({ "--hidden" });
        ASSERT_TRUE(wait_until([&] { return set_up_done(); })) << read_text(m_last_stderr);
        ASSERT_TRUE(fs::exists(entry()));
    }
    // The user turns it off; later starts leave it off.
    ASSERT_TRUE(fs::remove(entry()));
    {
        MockStatusWatcher watcher;
        auto dorv = start({ "--hidden" });
        ASSERT_TRUE(watcher.wait_for_item()) << read_text(m_last_stderr);
        // The poller's first pass follows set-up; by then the first-run step is long done.
        ASSERT_TRUE(wait_until([&] { return dorv->running() && watcher.items().size() == 1; }));
        auto second = start({});
        ASSERT_EQ(second->wait_exit(), 0);
        ASSERT_TRUE(wait_until([&] { return shows(*dorv); }));
    }
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(read_text(marker().string()), "1");
}

TEST_F(StartupTest, AFailedFirstTurnOnLeavesNoMarkerAndTheNextStartTriesAgain)
{
    // The autostart folder's place is taken by a file: the entry cannot be written.
    fs::create_directories(m_config);
    std::ofstream(m_config / "autostart") << "not a folder";
    {
        MockStatusWatcher watcher;
        auto dorv = start({});
        ASSERT_TRUE(wait_until([&] { return shows(*dorv); })) << read_text(m_last_stderr);
        // The data folder is made before the attempt; the marker is not written after it.
        ASSERT_TRUE(wait_until([&] { return fs::is_directory(marker().parent_path()); }));
        auto second = start({});
        ASSERT_EQ(second->wait_exit(), 0); // handed over: the first is past set-up
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_TRUE(dorv->running());
    }
    fs::remove(m_config / "autostart");
    {
        MockStatusWatcher watcher;
        auto dorv = start({ "--hidden" });
        ASSERT_TRUE(wait_until([&] { return set_up_done(); })) << read_text(m_last_stderr);
        EXPECT_TRUE(fs::exists(entry()));
    }
}

TEST_F(StartupTest, NoTrayHostAndNoSessionBusAreNotFatal)
{
    // No watcher on the bus: the notification area stands in, set-up goes on.
    {
        auto dorv = start({ "--hidden" });
        ASSERT_TRUE(wait_until([&] { return set_up_done(); })) << read_text(m_last_stderr);
        EXPECT_TRUE(dorv->running());
        fs::remove(marker());
    }
    // No session bus at all.
    {
        auto dorv = start({ "--hidden" }, { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" } });
        ASSERT_TRUE(wait_until([&] { return set_up_done(); })) << read_text(m_last_stderr);
        EXPECT_TRUE(dorv->running());
    }
}

TEST_F(StartupTest, WithoutADisplayStartUpFailsWith101)
{
    auto dorv = start({}, { { "-DISPLAY", "" }, { "-WAYLAND_DISPLAY", "" } });
    EXPECT_EQ(dorv->wait_exit(), 101);
    EXPECT_TRUE(read_text(m_last_stderr).starts_with("Dorv couldn't start: ")) << read_text(m_last_stderr);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(StartupTest, AStartAfterAFaultLeavesTheAppTheUserStartedMeanwhileAsItIs)
{
    MockStatusWatcher watcher;
    auto first = start({ "--hidden" });
    ASSERT_TRUE(watcher.wait_for_item()) << read_text(m_last_stderr);
    ASSERT_TRUE(wait_until([&] { return set_up_done(); }));
    pid_t const app = app_process(first->pid());
    ::kill(app, SIGABRT);
    // Its next start is held before it can claim the session, as when the watcher waits
    // after faults: the user's hidden start comes first and runs.
    pid_t again = 0;
    ASSERT_TRUE(wait_until([&] {
        again = app_process(first->pid());
        return again != app && again != first->pid();
    }, std::chrono::seconds(60))) << read_text(m_last_stderr);
    ::kill(again, SIGSTOP);
    auto second = start({ "--hidden" });
    ASSERT_TRUE(watcher.wait_for_item(2)) << read_text(m_last_stderr);
    ::kill(again, SIGCONT);

    // The start after the fault ends, and its watcher with it; the user's app is told nothing
    // and shows nothing.
    EXPECT_EQ(first->wait_exit(), 0);
    EXPECT_FALSE(wait_until([&] { return shows(*second); }, std::chrono::seconds(5))) << "the main window came up unasked";
    EXPECT_TRUE(second->running());
}

TEST_F(StartupTest, TheEndOfTheSessionsDisplayEndsTheWatcher)
{
    auto display = std::make_unique<test::ExtraDisplay>();
    ASSERT_FALSE(display->name().empty()) << "no second X server";
    auto dorv = start({ "--hidden" }, { { "DISPLAY", display->name() } });
    ASSERT_TRUE(wait_until([&] { return set_up_done(); })) << read_text(m_last_stderr);
    pid_t const app = app_process(dorv->pid());
    ASSERT_NE(app, dorv->pid());

    display.reset();
    // The app loses its display and ends; started again, it can't open one, and that end is
    // the watcher's.
    EXPECT_EQ(dorv->wait_exit(), 101) << read_text(m_last_stderr);
    EXPECT_NE(::kill(app, 0), 0) << "the app outlived its watcher";
}

// Busy processes, each spinning on a core for as long as the object lives.
class BusyMachine {
public:
    explicit BusyMachine(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            pid_t const pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyMachine() { stop(); }
    BusyMachine(BusyMachine const&) = delete;
    BusyMachine& operator=(BusyMachine const&) = delete;
    void stop()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
        m_pids.clear();
    }

private:
    std::vector<pid_t> m_pids;
};

// The app's start is the user's start of `dorv`, not the later one of the app's own process:
// a guard that started in between, and recorded a closure before the app's first answer, is
// younger than the app, so that closure is the app's to show. On a busy machine the app's
// process comes a second or more after the user's start.
TEST_F(StartupTest, AGuardStartedJustAfterTheUsersStartHasItsFirstClosureShownOnABusyMachine)
{
    wintest::FakeGuard guard;
    ASSERT_TRUE(guard.listening()) << "port 47913 is taken: run in a private network namespace";
    guard.hold_status(true);
    std::string const name = "Early Game " + std::to_string(::getpid());
    auto const asked_status = [&] {
        std::vector<std::string> const lines = guard.lines();
        return std::any_of(lines.begin(), lines.end(), [](std::string const& line) { return line.find(R"("type":"status")") != std::string::npos; });
    };
    std::unique_ptr<ChildProcess> dorv;
    {
        // Until the app's first question: what decides is how much later than the user's
        // start its process was made.
        BusyMachine const busy(20);
        dorv = start({ "--hidden" });
        std::optional<std::uint64_t> const user_start = test::started_after_boot_ms(dorv->pid());
        ASSERT_TRUE(user_start);
        guard.set_event_log(*user_start + 100, { R"({"type":"sealed","app":")" + name + R"("})" });
        guard.hold_status(false);
        ASSERT_TRUE(wait_until([&] { return asked_status(); }, std::chrono::seconds(120))) << read_text(m_last_stderr);
        std::cout << "  the app's process was made " << test::started_after_boot_ms(app_process(dorv->pid())).value_or(0) - *user_start
                  << " ms after the user's start\n";
    }
    EXPECT_TRUE(wait_until([&] { return shows(*dorv); })) << "the first closure was not shown: " << read_text(m_last_stderr);
}

TEST(AutostartEntry, TheSessionsOwnParserRunsTheProgramAtAnAwkwardPath)
{
    test::TempDir const temp("entry");
    fs::path const& root = temp.path();
    for (std::string const folder : { "Dorv Apps", "\"q\" $HOME `id` back\\slash 100%", "tab\there" }) {
        // The program must exist there, or the entry does not count as an application.
        fs::path const program = root / folder / "dorv";
        fs::create_directories(program.parent_path());
        fs::create_symlink(k_dorv, program);

        std::string const text = autostart_entry_text(program.string());
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
        // GIO checks the program before it expands field codes, so it cannot accept a path
        // that holds a "%"; every other path must make a valid application entry.
        if (folder.find('%') == std::string::npos) {
            GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
            EXPECT_NE(info, nullptr) << "not a valid application entry: " << text;
            if (info != nullptr)
                g_object_unref(info);
        }

        // Split as the launcher splits it: string escapes, field codes ("%%" is "%"), then the
        // line's own quoting.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        std::string line;
        for (char const* p = exec; *p; ++p) {
            if (p[0] == '%' && p[1] == '%')
                ++p;
            line += *p;
        }
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << exec;
        ASSERT_EQ(argc, 2);
        EXPECT_EQ(std::string(argv[0]), program.string());
        EXPECT_STREQ(argv[1], "--hidden");
        g_free(exec);
        g_strfreev(argv);
        g_key_file_free(file);
    }
}

}
}
