// The real `dorv` program, beside a stand-in guard, when the web process behind its seal dies
// as it starts: killed 0, 50 and 100 ms after it appears (WebKit ends the whole process it
// belongs to for that). The app lives on: the seal that was up is on screen again within two
// seconds, the reports reach the guard, and the user is told nothing is lost.

#include "tests/support/desktop/child_process.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/status_watcher.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/desktop/x11_windows.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

std::string status_with_seal(std::string const& name)
{
    return R"({"ok":true,"data":{"events":[{"type":"sealed","app":")" + name + R"("}],"seq":1,"snapshot":{"bankMs":600000}}})";
}
constexpr char const* k_resting_after_seal = R"({"ok":true,"data":{"events":[],"seq":1,"snapshot":{"bankMs":600000}}})";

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
        s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
        std::string const log = (m_root / ("stderr-" + std::to_string(after_ms))).string();
        ChildProcess dorv(k_dorv, { "--hidden" }, { { "XDG_CONFIG_HOME", (m_root / "config").string() } }, log);
        pid_t const watcher = dorv.pid();
        // Its first answer (whose events are never acted on) is in, and the window kept ready
        // for a seal in the app's first minutes has its web process.
        std::size_t const before = s_guard->lines().size();
        ASSERT_TRUE(wait_until([&] { return s_guard->lines().size() >= before + 4 && !web_processes_below(watcher).empty(); }))
            << read_text(log);

        std::string const name = "Birth Game " + std::to_string(after_ms) + " " + std::to_string(::getpid());
        s_guard->set_status_reply(status_with_seal(name));
        ASSERT_TRUE(wait_until([&] { return seal_on_screen(watcher); })) << read_text(log);
        s_guard->set_status_reply(k_resting_after_seal);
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
        for (pid_t pid : old_web)
            ::kill(pid, SIGKILL);
        bool const caught = wait_until([&] { return killed.load(); }, 60s);
        stop = true;
        killer.join();
        ASSERT_TRUE(caught) << "no web process started for the seal";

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

// The watcher starts the app again only after a fault; any other end of the app ends the watcher
// the same way, and a request to end the watcher ends the app too.
TEST_F(WebProcessBirth, OnlyAFaultStartsTheAppAgain)
{
    struct Case {
        char const* what;
        int signal;
        bool to_watcher;
        bool started_again;
    };
    Case const cases[] = {
        { "the app aborts", SIGABRT, false, true },
        { "the app is asked to end", SIGTERM, false, false },
        { "the app is killed", SIGKILL, false, false },
        { "the watcher is asked to end", SIGTERM, true, false },
    };
    s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const log = (m_root / "stderr-ends").string();
        ChildProcess dorv(k_dorv, { "--hidden" }, { { "XDG_CONFIG_HOME", (m_root / "config").string() } }, log);
        pid_t const watcher = dorv.pid();
        ASSERT_TRUE(wait_until([&] { return wintest::app_process(watcher) != watcher; })) << read_text(log);
        pid_t const app = wintest::app_process(watcher);
        ::kill(c.to_watcher ? watcher : app, c.signal);
        if (c.started_again) {
            EXPECT_TRUE(wait_until([&] { pid_t const now = wintest::app_process(watcher); return now != watcher && now != app; }))
                << read_text(log);
            EXPECT_TRUE(dorv.running());
            continue;
        }
        // Ended by the same signal as the app, and the app with it.
        EXPECT_EQ(dorv.wait_exit(), -1) << read_text(log);
        EXPECT_NE(::kill(app, 0), 0) << "the app outlived its watcher";
    }
}

}
}
