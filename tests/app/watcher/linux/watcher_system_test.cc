// The real watcher, `dorv`, run as the user runs it, with a scripted stand-in for the app's own
// program beside it (a copy of the watcher in a folder of the test's own, so that it runs the
// stand-in): every end of the app, the channel, the user's start handed on, and requests to end
// that come while the app runs and while the watcher waits to start it again.

#include "app/session/program_files.h"
#include "app/watcher/linux/watcher_system.h"
#include "platform/linux/proc_files.h"
#include "tests/support/desktop/child_process.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each start of the stand-in records a line (its id, the restarts handed, its arguments, the
// seal and place carried, the user's start) and then runs the plan's line of its number, as
// shell commands.
constexpr char const* k_stand_in = R"script(#!/bin/bash
dir=$(dirname "$0")
n=$(( $(wc -l < "$dir/starts") + 1 ))
printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$$" "${DORV_RESTARTS:-0}" "$*" "${DORV_CARRIED_SEAL:-}" "${DORV_CARRIED_PLACE:-}" \
    "${DORV_USER_START_MS:-}" >> "$dir/starts"
eval "$(sed -n "${n}p" "$dir/plan")"
)script";

struct Start {
    pid_t pid { 0 };
    int restarts { 0 };
    std::string arguments;
    std::string seal;
    std::string place;
    std::string user_start;
};

bool wait_for(std::function<bool()> const& done, std::chrono::milliseconds limit = 30s)
{
    auto const until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Ended, whether or not anyone has reaped it yet.
bool gone(pid_t pid)
{
    std::optional<platform::proc::StatFields> const stat = platform::proc::read_stat(-1, static_cast<std::uint32_t>(pid));
    return !stat || stat->ended();
}

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(fs::path(DORV_BIN_DIR) / k_user_program, m_root / k_user_program);
        std::ofstream(m_root / k_app_program) << k_stand_in;
        fs::permissions(m_root / k_app_program, fs::perms::owner_all);
    }

    // Runs the watcher on `plan`, one line for each start of the app, with no start recorded
    // yet.
    std::unique_ptr<test::ChildProcess> run(std::vector<std::string> const& plan, std::vector<std::string> const& arguments = { "--hidden" })
    {
        std::ofstream(m_root / "starts").flush();
        std::ofstream out(m_root / "plan");
        for (std::string const& line : plan)
            out << line << "\n";
        out.close();
        return std::make_unique<test::ChildProcess>((m_root / k_user_program).string(), arguments,
            std::map<std::string, std::string> {}, (m_root / "stderr").string());
    }

    std::vector<Start> starts() const
    {
        std::vector<Start> out;
        std::istringstream lines(test::read_text((m_root / "starts").string()));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            std::string cell;
            while (std::getline(cells, cell, '\t'))
                fields.push_back(cell);
            fields.resize(6);
            out.push_back({ static_cast<pid_t>(std::stol(fields[0])), std::stoi(fields[1]), fields[2], fields[3], fields[4], fields[5] });
        }
        return out;
    }

    bool started(std::size_t count) const
    {
        return wait_for([&] { return starts().size() >= count; });
    }

    std::string log() const { return test::read_text((m_root / "stderr").string()); }

    test::TempDir m_temp { "watcher" };
    fs::path m_root { m_temp.path() };
};

TEST_F(Watcher, EveryEndTheAppDidNotChooseStartsItAgainHiddenAndItsOwnEndsEndTheWatcher)
{
    struct Case {
        char const* what;
        char const* first;
        bool started_again;
        int watcher_exit;
    };
    Case const cases[] = {
        { "Quit, or a start handed over", "exit 0", false, 0 },
        { "a start that failed", "exit 101", false, 101 },
        { "an exit the app didn't make", "exit 3", true, 0 },
        { "killed (as when memory runs out)", "kill -KILL $$", true, 0 },
        { "asked to end by someone else", "kill -TERM $$", true, 0 },
        { "its terminal hung up", "kill -HUP $$", true, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto dorv = run({ c.first, "exit 0" });
        EXPECT_EQ(dorv->wait_exit(), c.watcher_exit) << log();
        std::vector<Start> const seen = starts();
        ASSERT_EQ(seen.size(), c.started_again ? 2u : 1u) << log();
        if (c.started_again) {
            EXPECT_EQ(seen[1].restarts, 1);
            EXPECT_EQ(seen[1].arguments, "--hidden") << "hidden once";
        }
    }
}

TEST_F(Watcher, AKilledAppComesBackWithWhatItToldAndTheUsersStart)
{
    auto dorv = run({ R"(printf 'seal 0 {"app":"Game"}\nplace 12 7\n' >&"$DORV_WATCH_FD"; touch "$dir/told"; exec sleep 600)",
                        R"(printf 'seal \n' >&"$DORV_WATCH_FD"; touch "$dir/told again"; exec sleep 600)", "exit 0" },
        {});
    std::optional<std::uint64_t> const user_start = test::started_after_boot_ms(dorv->pid());
    ASSERT_TRUE(user_start);
    ASSERT_TRUE(wait_for([&] { return fs::exists(m_root / "told"); })) << log();
    ::kill(starts().at(0).pid, SIGKILL);
    ASSERT_TRUE(wait_for([&] { return fs::exists(m_root / "told again"); })) << log();
    ::kill(starts().at(1).pid, SIGKILL);
    ASSERT_TRUE(started(3)) << log();
    EXPECT_EQ(dorv->wait_exit(), 0) << log();

    std::vector<Start> const seen = starts();
    EXPECT_EQ(seen[0].arguments, "");
    EXPECT_EQ(seen[0].seal, "");
    EXPECT_EQ(seen[1].arguments, "--hidden");
    EXPECT_EQ(seen[1].restarts, 1);
    EXPECT_EQ(seen[1].seal, R"(0 {"app":"Game"})");
    EXPECT_EQ(seen[1].place, "12 7");
    // The seal was closed before the next fault; the place still holds.
    EXPECT_EQ(seen[2].restarts, 2);
    EXPECT_EQ(seen[2].seal, "");
    EXPECT_EQ(seen[2].place, "12 7");

    // The user's start is the watcher's, as the kernel recorded it, in every start of the app.
    for (Start const& start : seen)
        EXPECT_EQ(start.user_start, std::to_string(*user_start));
}

TEST_F(Watcher, ARequestToEndEndsTheWatcherAndTheAppItRuns)
{
    // Killed outright, the watcher can pass nothing on: the app ends with it all the same.
    for (int const signal : { SIGTERM, SIGINT, SIGHUP, SIGKILL }) {
        SCOPED_TRACE(strsignal(signal));
        auto dorv = run({ "exec sleep 600" });
        ASSERT_TRUE(started(1)) << log();
        pid_t const app = starts().at(0).pid;
        ::kill(dorv->pid(), signal);
        EXPECT_EQ(dorv->wait_exit(), -1) << "ended by the signal";
        EXPECT_TRUE(wait_for([&] { return gone(app); })) << "the app outlived its watcher";
        EXPECT_EQ(starts().size(), 1u);
    }
}

TEST_F(Watcher, ARequestToEndWhileTheWatcherWaitsToStartTheAppAgainEndsItAtOnce)
{
    // Four faults soon after their starts: 0, 1 and 2 s between the starts, then 4 s to wait.
    auto dorv = run({ "kill -KILL $$", "kill -KILL $$", "kill -KILL $$", "kill -KILL $$", "exit 0" });
    ASSERT_TRUE(started(4)) << log();
    pid_t const last = starts().at(3).pid;
    ASSERT_TRUE(wait_for([&] { return gone(last); }));
    auto const asked = Clock::now();
    ::kill(dorv->pid(), SIGTERM);
    EXPECT_EQ(dorv->wait_exit(1s), -1) << "still waiting "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()
                                        << " ms after the request";
    EXPECT_EQ(starts().size(), 4u);
}

// A request that arrives while the watcher holds requests back (after a wait, before its next
// check) is pending, not lost: the check takes it. Run in a process of its own, which the
// watcher's signal handling takes over.
TEST(LinuxWatcher, ARequestThatCameBetweenWaitsIsTakenAtTheNextCheck)
{
    for (int const signal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT }) {
        pid_t const child = ::fork();
        if (child == 0) {
            LinuxWatcher watcher("/nonexistent");
            if (watcher.request_to_end())
                ::_exit(2);
            ::kill(::getpid(), signal);
            std::optional<int> const asked = watcher.request_to_end();
            ::_exit(asked == signal ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(signal) << ": status " << status;
    }
}

TEST_F(Watcher, AnAppProgramThatCannotBeRunEndsTheWatcherWithASentence)
{
    fs::remove(m_root / k_app_program);
    auto dorv = run({});
    EXPECT_EQ(dorv->wait_exit(), 127);
    EXPECT_NE(log().find("dorv: can't run " + (m_root / k_app_program).string()), std::string::npos) << log();
}

}
}
