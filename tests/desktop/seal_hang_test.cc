// The web process behind a seal window's page stops (here: SIGSTOP) once it has taken the page,
// while the program's name stands in for that page as the window's headline: the headline stays
// up as the seal, Esc still closes it, and once the process goes on its page replaces the
// headline. The same process stopped behind the window kept ready, its page loaded: the seal
// still comes up with the name and its way out, and a page from a live process follows.

#include "app/desktop/seal_window.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::run_page_js;
using wintest::shared_shell;
using wintest::spin_until;

std::string const k_pid = std::to_string(::getpid());

class SealHang : public wintest::GuardedSuite<> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GuardedSuite::SetUp());
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/xdotool")) << "xdotool is missing: bash scripts/setup.sh --ui";
    }

    void TearDown() override { wintest::signal_web_processes(SIGCONT); }

    static Shell& shell() { return shared_shell(); }

    // Opens the seal of `name` in a window of its own and stops its web process as soon as it
    // has taken the page; answers once the process is stopped.
    static bool seal_with_stopped_page(std::string const& name)
    {
        wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, false); });
        return shell().headline_shown("seal") && wintest::stop_web_processes_once_committed(web_view_of(shell(), "seal"));
    }

};

TEST_F(SealHang, TheHeadlineStaysAsTheSealWithEscToCloseIt)
{
    ASSERT_TRUE(wintest::web_processes() == 0) << "the seal's page must start a web process of its own";
    std::string const name = "Hung Game " + k_pid;
    ASSERT_TRUE(seal_with_stopped_page(name)) << "the page was not taken";
    spin_until([] { return false; }, 1500ms);
    EXPECT_TRUE(shell().headline_shown("seal"));
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_EQ(headline_of(shell(), "seal"), name + " is sealed");

    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }, 30s)) << "Esc did not close the seal";
}

TEST_F(SealHang, APageThatGoesOnReplacesTheHeadline)
{
    wintest::signal_web_processes(SIGCONT);
    std::string const name = "Slow Game " + k_pid;
    ASSERT_TRUE(seal_with_stopped_page(name)) << "the page was not taken";
    spin_until([] { return false; }, 1500ms);
    ASSERT_TRUE(shell().headline_shown("seal"));

    wintest::signal_web_processes(SIGCONT);
    ASSERT_TRUE(spin_until([] { return !shell().headline_shown("seal"); }, 60s));
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_EQ(run_page_js(web_view_of(shell(), "seal"), "return document.getElementById('title').textContent;"), name + " is sealed");
    // Esc is the page's again.
    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }, 30s));
}

}
}

namespace dorv::app {
namespace {

// A process that never goes on: once the seal has waited long enough for its page, that process
// is ended and the seal made again, and the new page replaces the headline.
TEST_F(SealHang, APageThatNeverComesIsMadeAgainInANewWebProcess)
{
    std::string const name = "Frozen Game " + k_pid;
    ASSERT_TRUE(seal_with_stopped_page(name)) << "the page was not taken";
    std::vector<pid_t> const stopped = wintest::children_named(::getpid(), "WebKitWebProces");
    auto const ended = [&] {
        return std::none_of(stopped.begin(), stopped.end(), [](pid_t pid) {
            std::vector<pid_t> const now = wintest::children_named(::getpid(), "WebKitWebProces");
            return std::find(now.begin(), now.end(), pid) != now.end();
        });
    };
    ASSERT_TRUE(spin_until(ended, 120s)) << "the hung page was waited for for good";
    ASSERT_TRUE(spin_until([] { return shell().visible("seal") && !shell().headline_shown("seal"); }, 120s));
    EXPECT_EQ(run_page_js(web_view_of(shell(), "seal"), "return document.getElementById('title').textContent;"), name + " is sealed");
    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }, 30s));
}

}
}

namespace dorv::app {
namespace {

// The seal window kept ready, its page loaded, has its web process stopped before a program is
// closed: answers once the seal window taken over from it shows the program's name on the
// screen as its headline, and says how long that took.
bool seal_from_stopped_window_kept_ready(std::string const& name)
{
    Shell& shell = shared_shell();
    keep_seal_window_ready(shell, true);
    if (!spin_until([&] { return shell.page_ready("seal-spare"); }, 120s))
        return false;
    wintest::signal_web_processes(SIGSTOP);
    auto const start = std::chrono::steady_clock::now();
    wintest::run_beside_loop([&] { seal_app(AppHandle(shell), name, false, false); });
    keep_seal_window_ready(shell, false); // no other made ready once it goes
    bool const shown = spin_until(
        [&] { return headline_of(shell, "seal") == name + " is sealed" && wintest::shows_words(gtk_window_of(shell, "seal")); },
        30s);
    // The name is meant to be up within a second; a loaded machine takes longer.
    std::cout << "name on screen after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms\n";
    return shown;
}

TEST_F(SealHang, TheWindowKeptReadyWithAStoppedWebProcessShowsTheNameWithItsWayOut)
{
    std::string const name = "Still Game " + k_pid;
    ASSERT_TRUE(seal_from_stopped_window_kept_ready(name)) << "no seal came";
    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }, 30s)) << "Esc did not close the seal";
}

TEST_F(SealHang, TheWindowKeptReadyWithAStoppedWebProcessGetsAPageFromALiveOne)
{
    std::string const name = "Stopped Game " + k_pid;
    ASSERT_TRUE(seal_from_stopped_window_kept_ready(name)) << "no seal came";
    std::vector<pid_t> const stopped = wintest::children_named(::getpid(), "WebKitWebProces");
    ASSERT_TRUE(spin_until([] { return shell().visible("seal") && !shell().headline_shown("seal"); }, 120s))
        << "no page replaced the headline";
    for (pid_t const pid : wintest::children_named(::getpid(), "WebKitWebProces"))
        EXPECT_EQ(std::find(stopped.begin(), stopped.end(), pid), stopped.end()) << "the page came from the stopped process";
    EXPECT_EQ(run_page_js(web_view_of(shell(), "seal"), "return document.getElementById('title').textContent;"), name + " is sealed");
    // No window is left up unseen: the seal window is the only one there.
    EXPECT_FALSE(shell().has_window("seal-spare"));
    ASSERT_TRUE(wintest::press_escape());
    EXPECT_TRUE(spin_until([] { return gtk_window_of(shell(), "seal") == nullptr; }, 30s));
}

}
}
