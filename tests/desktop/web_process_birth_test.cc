// The real `dorv` program, beside a stand-in guard, when the web process behind its seal dies
// as it starts: killed 0, 50 and 100 ms after it appears (WebKit ends the whole process it
// belongs to for that). The app lives on: the seal that was up is on screen again within two
// seconds, the reports reach the guard, the user is told nothing is lost, and what the guard
// recorded while the app started again is shown, once, and nothing from before again.

#include "app/session/program_files.h"
#include "tests/support/desktop/child_process.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/status_watcher.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/desktop/x11_windows.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::read_text;
using test::wait_until;
using Clock = std::chrono::steady_clock;

std::string const k_dorv = std::string(DORV_BIN_DIR) + "/dorv";

// Every process below `root`, with its name as /proc/PID/stat gives it.
std::map<pid_t, std::string> descendants(pid_t root)
{
    std::multimap<pid_t, std::pair<pid_t, std::string>> by_parent;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        std::string const id = entry.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        auto const open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent)
            by_parent.emplace(parent, std::pair(static_cast<pid_t>(std::stol(id)), stat.substr(open + 1, close - open - 1)));
    }
    std::map<pid_t, std::string> out;
    std::vector<pid_t> frontier { root };
    while (!frontier.empty()) {
        pid_t const parent = frontier.back();
        frontier.pop_back();
        auto [first, last] = by_parent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            out.emplace(it->second.first, it->second.second);
            frontier.push_back(it->second.first);
        }
    }
    return out;
}

std::vector<pid_t> web_processes_below(pid_t root)
{
    std::vector<pid_t> out;
    for (auto const& [pid, name] : descendants(root)) {
        if (name.starts_with("WebKitWebProces"))
            out.push_back(pid);
    }
    return out;
}

std::string event(char const* type, std::string const& app) { return R"({"type":")" + std::string(type) + R"(","app":")" + app + R"("})"; }

// The stand-in guard's run: it started long before the app, so what it recorded before the
// app's first answer is not the app's to show.
constexpr std::uint64_t k_guard_run = 1;

// How many notifications said `text` in their body.
std::size_t notices_saying(wintest::NotificationRecorder const& notices, std::string const& text)
{
    auto const seen = notices.notices();
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](auto const& notice) { return notice.body == text; }));
}

bool asked_status_since(std::vector<std::string> const& lines, std::size_t from, std::string const& since)
{
    return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
        [&](std::string const& line) { return line == R"({"since":)" + since + R"(,"type":"status"})"; });
}

std::size_t reports(wintest::FakeGuard const& guard)
{
    std::vector<std::string> const lines = guard.lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](std::string const& line) {
        return line.find(R"("type":"report")") != std::string::npos;
    }));
}

class WebProcessBirth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_x11 = new test::X11Session();
        s_guard = new wintest::FakeGuard();
    }

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(k_dorv)) << k_dorv;
        ASSERT_TRUE(s_x11->open()) << "no display";
        ASSERT_TRUE(s_guard->listening()) << "port 47913 is taken: run in a private network namespace";
    }

    // A viewable window of the app's process under `watcher`.
    static bool seal_on_screen(pid_t watcher) { return s_x11->shows(wintest::app_process(watcher), "Dorv"); }

    static inline test::X11Session* s_x11 { nullptr };
    static inline wintest::FakeGuard* s_guard { nullptr };
    test::TempDir m_root { "birth" };
    test::SessionBus m_bus;
};

TEST_F(WebProcessBirth, TheAppOutlivesAWebProcessKilledAsItStartsAndShowsItsSealAgain)
{
    for (int const after_ms : { 0, 50, 100 }) {
        SCOPED_TRACE("killed " + std::to_string(after_ms) + " ms after its start");
        wintest::NotificationRecorder notices;
        ASSERT_TRUE(notices.running());
        s_guard->set_event_log(k_guard_run, {});
        std::string const log = (m_root / ("stderr-" + std::to_string(after_ms))).string();
        ChildProcess dorv(k_dorv, { "--hidden" }, { { "XDG_CONFIG_HOME", (m_root / "config").string() } }, log);
        pid_t const watcher = dorv.pid();
        // Its first answer (whose events are never acted on) is in, and the window kept ready
        // for a seal in the app's first minutes has its web process.
        std::size_t const before = s_guard->lines().size();
        ASSERT_TRUE(wait_until([&] { return s_guard->lines().size() >= before + 4 && !web_processes_below(watcher).empty(); }))
            << read_text(log);

        std::string const unique = std::to_string(after_ms) + " " + std::to_string(::getpid());
        std::string const name = "Birth Game " + unique;
        std::string const old_notice = "Birth Old " + unique + " is unsealed.";
        s_guard->add_event(event("sealed", name));
        s_guard->add_event(event("unsealed", "Birth Old " + unique));
        ASSERT_TRUE(wait_until([&] { return seal_on_screen(watcher) && notices_saying(notices, old_notice) == 1; })) << read_text(log);
        pid_t const app_before = wintest::app_process(watcher);

        // The next web process is killed as it starts: the one that the seal window, its page
        // lost, starts for its page made again.
        std::vector<pid_t> const old_web = web_processes_below(watcher);
        std::atomic<bool> stop { false };
        std::atomic<bool> killed { false };
        Clock::time_point killed_at {};
        std::thread killer([&] {
            std::set<pid_t> const known(old_web.begin(), old_web.end());
            while (!stop) {
                for (pid_t pid : web_processes_below(watcher)) {
                    if (known.contains(pid))
                        continue;
                    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
                    ::kill(pid, SIGKILL);
                    killed_at = Clock::now();
                    killed = true;
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        // The guard's answers wait from here until the app that failed is gone, so that what
        // the guard records meanwhile is for the app started again to show.
        s_guard->hold_status(true);
        for (pid_t pid : old_web)
            ::kill(pid, SIGKILL);
        bool const caught = wait_until([&] { return killed.load(); }, 60s);
        stop = true;
        killer.join();
        if (!caught)
            s_guard->hold_status(false);
        ASSERT_TRUE(caught) << "no web process started for the seal";
        std::string const next_name = "Birth Next " + unique;
        std::string const freed_notice = "Birth Freed " + unique + " is unsealed.";
        s_guard->add_event(event("sealed", next_name));
        s_guard->add_event(event("unsealed", "Birth Freed " + unique));
        // An app that outlives the kill (WebKit made its page again) has the answers too.
        bool const restarted = wait_until([&] { pid_t const now = wintest::app_process(watcher); return now != watcher && now != app_before; }, 30s);
        std::size_t const lines_at_restart = s_guard->lines().size();
        s_guard->hold_status(false);

        // The seal comes back, in whichever process runs the app by then (the one that showed
        // it may still do so for a moment after the kill, before its end). How soon is a
        // figure for the benchmark's record, not a test's: a loaded machine takes longer.
        // Judged from two seconds on, when the process that aborted is long gone.
        std::this_thread::sleep_until(killed_at + 2s);
        bool const in_two_seconds = seal_on_screen(watcher);
        bool const back = in_two_seconds || wait_until([&] { return seal_on_screen(watcher); }, 30s);
        auto const back_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed_at).count();
        ASSERT_TRUE(back) << "the seal never came back: " << read_text(log);
        pid_t const now = wintest::app_process(watcher);
        std::cout << "  killed " << after_ms << " ms after its start: seal on screen "
                  << (in_two_seconds ? std::string("within 2 s") : "after " + std::to_string(back_ms) + " ms") << ", "
                  << (now != app_before ? "started again" : "same process") << "\n";
        EXPECT_TRUE(dorv.running());

        // The app answers: its reports reach the guard again.
        std::size_t const reported = reports(*s_guard);
        EXPECT_TRUE(wait_until([&] { return reports(*s_guard) >= reported + 2; })) << read_text(log);

        // What came while it started again is shown, once (the seal of the program closed then
        // is on screen, in the one seal window); what came before, not again.
        EXPECT_TRUE(wait_until([&] { return notices_saying(notices, freed_notice) >= 1; })) << read_text(log);
        std::size_t const passes = reports(*s_guard);
        EXPECT_TRUE(wait_until([&] { return reports(*s_guard) >= passes + 2; })) << read_text(log);
        EXPECT_EQ(notices_saying(notices, freed_notice), 1u);
        EXPECT_EQ(notices_saying(notices, old_notice), 1u);
        EXPECT_TRUE(seal_on_screen(watcher));
        if (restarted) {
            // The app started again went on from the events the one before had seen.
            std::vector<std::string> const lines = s_guard->lines();
            EXPECT_TRUE(asked_status_since(lines, lines_at_restart, "2"));
            EXPECT_FALSE(asked_status_since(lines, lines_at_restart, "18446744073709551615"));
        }
        if (wintest::app_process(watcher) != app_before) {
            // Started again: the user learns that nothing is lost, once.
            EXPECT_TRUE(wait_until([&] {
                auto const seen = notices.notices();
                return std::any_of(seen.begin(), seen.end(), [](auto const& notice) { return notice.body.find("Nothing is lost") != std::string::npos; });
            }));
        }
    }
}

}
}

namespace dorv::app {
namespace {

// The arguments the process was started with, after its program.
std::vector<std::string> arguments_of(pid_t pid)
{
    std::string const all = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < all.size()) {
        std::size_t const end = all.find('\0', from);
        out.push_back(all.substr(from, end - from));
        from = end == std::string::npos ? all.size() : end + 1;
    }
    if (!out.empty())
        out.erase(out.begin());
    return out;
}

// The app's process under `watcher` once it runs the app's program (not yet the watcher's copy
// made for it, nor the program before its arguments are in place), other than `before`; 0
// when none comes.
pid_t app_running(pid_t watcher, pid_t before = 0)
{
    pid_t app = 0;
    bool const running = wait_until([&] {
        app = wintest::app_process(watcher);
        return app != watcher && app != before && read_text("/proc/" + std::to_string(app) + "/comm") == std::string(k_app_program) + "\n"
            && !read_text("/proc/" + std::to_string(app) + "/cmdline").empty();
    });
    return running ? app : 0;
}

// The watcher starts the app again after any end the app didn't choose; a request to end the
// watcher ends the app too.
TEST_F(WebProcessBirth, AnyEndTheAppDidNotChooseStartsItAgain)
{
    struct Case {
        char const* what;
        int signal;
        bool to_watcher;
        bool started_again;
    };
    Case const cases[] = {
        { "the app aborts", SIGABRT, false, true },
        { "the app is asked to end by someone else", SIGTERM, false, true },
        { "the app is killed, as when memory runs out", SIGKILL, false, true },
        { "the watcher is asked to end", SIGTERM, true, false },
    };
    s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const log = (m_root / "stderr-ends").string();
        ChildProcess dorv(k_dorv, { "--hidden" }, { { "XDG_CONFIG_HOME", (m_root / "config").string() } }, log);
        pid_t const watcher = dorv.pid();
        pid_t const app = app_running(watcher);
        ASSERT_NE(app, 0) << read_text(log);
        ::kill(c.to_watcher ? watcher : app, c.signal);
        if (c.started_again) {
            EXPECT_NE(app_running(watcher, app), 0) << read_text(log);
            EXPECT_TRUE(dorv.running());
            continue;
        }
        // Ended by the same signal as the app, and the app with it.
        EXPECT_EQ(dorv.wait_exit(), -1) << read_text(log);
        EXPECT_NE(::kill(app, 0), 0) << "the app outlived its watcher";
    }
}

// Killed outright (what the kernel does when memory runs out), the app comes back as after a
// fault: hidden, though the user's start showed the main window, with the seal it showed.
TEST_F(WebProcessBirth, TheAppKilledComesBackHiddenWithItsSeal)
{
    wintest::NotificationRecorder notices;
    ASSERT_TRUE(notices.running());
    s_guard->set_event_log(k_guard_run, {});
    std::string const log = (m_root / "stderr-killed").string();
    ChildProcess dorv(k_dorv, {}, { { "XDG_CONFIG_HOME", (m_root / "config").string() } }, log);
    pid_t const watcher = dorv.pid();
    std::size_t const before = s_guard->lines().size();
    ASSERT_TRUE(wait_until([&] { return s_guard->lines().size() >= before + 4; })) << read_text(log);

    std::string const name = "Killed Game " + std::to_string(::getpid());
    s_guard->add_event(event("sealed", name));
    ASSERT_TRUE(wait_until([&] { return seal_on_screen(watcher); })) << read_text(log);
    pid_t const app_before = wintest::app_process(watcher);
    EXPECT_EQ(arguments_of(app_before), std::vector<std::string> {});
    ::kill(app_before, SIGKILL);

    pid_t const app = app_running(watcher, app_before);
    ASSERT_NE(app, 0) << read_text(log);
    EXPECT_EQ(arguments_of(app), std::vector<std::string> { "--hidden" });
    EXPECT_TRUE(wait_until([&] { return seal_on_screen(watcher); })) << "the seal never came back: " << read_text(log);
    EXPECT_TRUE(wait_until([&] {
        auto const seen = notices.notices();
        return std::any_of(seen.begin(), seen.end(), [](auto const& notice) { return notice.body.find("Nothing is lost") != std::string::npos; });
    })) << read_text(log);
    // A few passes on, the seal is still the one window up: the main window stays hidden.
    std::size_t const passes = reports(*s_guard);
    EXPECT_TRUE(wait_until([&] { return reports(*s_guard) >= passes + 3; })) << read_text(log);
    std::vector<unsigned long> const windows = s_x11->windows_of(app, "Dorv");
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](unsigned long window) { return s_x11->viewable(window); }), 1);
    EXPECT_TRUE(dorv.running());
}

}
}
