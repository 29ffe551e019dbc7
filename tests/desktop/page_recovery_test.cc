// The web process behind the app's pages dies (here: killed): the main window and the countdown
// load their pages again, the seal window kept ready is made ready again, and a seal screen that
// was up comes back with its program, also when its page dies again before it loaded.

#include "app/pages/app_config.h"
#include "app/desktop/countdown_window.h"
#include "app/desktop/seal_window.h"
#include "tests/support/desktop/child_process.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::run_page_js;
using wintest::shared_shell;
using wintest::spin_until;

constexpr char const* k_xdotool = "/usr/bin/xdotool";
std::string const k_pid = std::to_string(::getpid());

std::vector<pid_t> web_process_ids() { return wintest::children_named(::getpid(), "WebKitWebProces"); }

void kill_web_processes(int signal) { wintest::signal_web_processes(signal); }

class PageRecovery : public wintest::GuardedSuite<> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GuardedSuite::SetUp());
        ASSERT_TRUE(std::filesystem::exists(k_xdotool)) << "xdotool is missing: bash scripts/setup.sh --ui";
    }

    static Shell& shell() { return shared_shell(); }

    static std::string title() { return run_page_js(web_view_of(shell(), "seal"), "return document.getElementById('title').textContent;"); }

    static bool shows_seal_of(std::string const& name)
    {
        return spin_until([&] { return shell().visible("seal") && title() == name + " is sealed"; }, 120s);
    }

    // The page answers, and is not the one that was marked before the process died.
    static bool fresh_page(std::string_view label)
    {
        return spin_until([&] {
            return shell().page_ready(label)
                && run_page_js(web_view_of(shell(), label), "return String(window.__before === undefined);") == "true";
        }, 120s);
    }

    static void mark_page(std::string_view label)
    {
        ASSERT_EQ(run_page_js(web_view_of(shell(), label), "window.__before = true; return 'marked';"), "marked");
    }
};

// Runs first, with no other page in the program, so that the seal window's page has a web
// process of its own. That process is made to hang once it has taken the new page, then dies
// before the page ever loaded: the program's name stands in for the page meanwhile, and the seal
// is made again once more rather than lost.
TEST_F(PageRecovery, ASealWindowWhosePageDiesBeforeItLoadedIsMadeAgain)
{
    ASSERT_TRUE(web_process_ids().empty()) << "this test runs first, before any page of this program";
    std::string const name = "Lost Game " + k_pid;
    wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, false); });
    ASSERT_TRUE(shows_seal_of(name));
    GtkWindow* const before = gtk_window_of(shell(), "seal");

    kill_web_processes(SIGKILL);
    ASSERT_TRUE(spin_until([&] { return gtk_window_of(shell(), "seal") != nullptr && gtk_window_of(shell(), "seal") != before; }, 60s));
    // Once the new process has the page.
    ASSERT_TRUE(wintest::stop_web_processes_once_committed(web_view_of(shell(), "seal"))) << "the page was not loaded again";
    spin_until([] { return false; }, 500ms);
    // The window made again stands in for its page with the program's name alone.
    EXPECT_TRUE(shell().headline_shown("seal")) << "a seal without its page came up";
    EXPECT_EQ(headline_of(shell(), "seal"), name + " is sealed");
    GtkWindow* const hung = gtk_window_of(shell(), "seal");

    kill_web_processes(SIGKILL);
    EXPECT_TRUE(spin_until([&] { return gtk_window_of(shell(), "seal") != hung; }, 60s));
    EXPECT_TRUE(shows_seal_of(name)) << "the seal was lost with its page";
    shell().close_window("seal");
    ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr && web_process_ids().empty(); }, 60s));
}

TEST_F(PageRecovery, TheMainWindowTheCountdownAndTheWindowKeptReadyComeBack)
{
    WindowSpec loaded_at_once = k_main_window;
    loaded_at_once.load_when_shown = false;
    ASSERT_TRUE(shell().create_window(loaded_at_once, k_main_window.page));
    shell().show_window(k_main_window.label);
    ASSERT_TRUE(spin_until([] { return shell().page_ready("main"); }, 120s));
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    show_timer(shell(), true, "topLeft", true);
    ASSERT_TRUE(spin_until([] { return shell().page_ready("timer"); }, 120s));
    GtkWindow* const main = gtk_window_of(shell(), "main");
    GtkWindow* const timer = gtk_window_of(shell(), "timer");
    for (std::string_view label : { "main", "timer", "seal-spare" })
        mark_page(label);

    kill_web_processes(SIGKILL);

    // Loaded again in the same windows, where they were.
    EXPECT_TRUE(fresh_page("main"));
    EXPECT_EQ(gtk_window_of(shell(), "main"), main);
    EXPECT_TRUE(shell().visible("main"));
    EXPECT_TRUE(fresh_page("timer"));
    EXPECT_EQ(gtk_window_of(shell(), "timer"), timer);
    EXPECT_TRUE(spin_until([] {
        auto const where = wintest::x_geometry(gtk_window_of(shell(), "timer"));
        return where && where->viewable && where->x == 16 && where->y == 16;
    }));
    // The window kept ready is made again, hidden, and serves the next seal.
    EXPECT_TRUE(fresh_page("seal-spare"));
    EXPECT_FALSE(shell().visible("seal-spare"));

    std::string const name = "After Crash " + k_pid;
    wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, false); });
    EXPECT_TRUE(shows_seal_of(name));
    // Its page takes the keys again: Esc closes it.
    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }, 30s)) << "Esc did not reach the seal screen";

    show_timer(shell(), false, "topLeft", false);
    shell().close_window("main");
    spin_until([] { return gtk_window_of(shell(), "main") == nullptr && gtk_window_of(shell(), "timer") == nullptr; });
}

// Full screen (the window kept ready put to use) and as a card (a window of its own).
TEST_F(PageRecovery, ASealScreenThatWasUpComesBackWithItsProgram)
{
    for (bool const card : { false, true }) {
        std::string const name = std::string(card ? "Card" : "Full") + " Crash " + k_pid;
        wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, card); });
        ASSERT_TRUE(shows_seal_of(name));
        GtkWindow* const before = gtk_window_of(shell(), "seal");

        kill_web_processes(SIGKILL);
        // The window that lost its page goes at once; a new one shows the same program.
        EXPECT_TRUE(spin_until([&] { return gtk_window_of(shell(), "seal") != before; }, 60s));
        EXPECT_TRUE(shows_seal_of(name)) << (card ? "card" : "full screen");
        auto const where = wintest::x_geometry(gtk_window_of(shell(), "seal"));
        ASSERT_TRUE(where);
        EXPECT_EQ(where->width, card ? 380 : 1280);

        shell().close_window("seal");
        ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }));
    }
}

}
}
