#pragma once

// A test that hangs (on an X server that never answers, a bus call, a child process that never
// ends) must fail on its own with its name, not sit until CTest's time-out for the whole
// program kills it without a word. The watchdog ends the test program when one step (a test, a
// suite's set-up or tear-down) runs longer than its limit: it names the step, shows where each
// thread of the program waits (through gdb, when the machine has it), and exits with status 1.
//
// Header only, so any test program can have it: call install_test_watchdog() before the tests
// run.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dorv::test {

namespace watchdog_detail {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::seconds limit { 0 };
    bool armed { false };
    Clock::time_point deadline;
    std::string step;
};

[[noreturn]] inline void give_up(std::string const& step, std::chrono::seconds limit)
{
    std::fflush(stdout);
    std::fprintf(stderr,
        "\n[ WATCHDOG ] %s has not finished after %lld s: it waits for something that does not come "
        "(an X server, a bus call, a child process). Where each thread waits:\n",
        step.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::string const pid = std::to_string(::getpid());
    char const* argv[] = { "timeout", "60", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off", "-ex",
        "thread apply all bt", nullptr };
    // gdb's report goes to standard error too, so it stays in order with the lines around it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t child = -1;
    int status = -1;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        std::fprintf(stderr, "(gdb could not show the threads)\n");
    std::fprintf(stderr, "[ WATCHDOG ] %s: ending the test program.\n", step.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

class Listener final : public ::testing::EmptyTestEventListener {
public:
    explicit Listener(State& state)
        : m_state(state)
    {
    }

    void OnTestSuiteStart(::testing::TestSuite const& suite) override { arm(std::string("The set-up of ") + suite.name()); }
    void OnTestStart(::testing::TestInfo const& test) override { arm(name(test)); }
    void OnTestEnd(::testing::TestInfo const& test) override { arm("The tear-down after " + name(test)); }
    void OnTestProgramEnd(::testing::UnitTest const&) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.armed = false;
    }

private:
    static std::string name(::testing::TestInfo const& test) { return std::string(test.test_suite_name()) + "." + test.name(); }

    void arm(std::string step)
    {
        {
            std::lock_guard lock(m_state.mutex);
            m_state.armed = true;
            m_state.deadline = Clock::now() + m_state.limit;
            m_state.step = std::move(step);
        }
        m_state.changed.notify_all();
    }

    State& m_state;
};

}

// Ends the program when a single step runs longer than `limit`. Once per program; later calls
// do nothing.
inline void install_test_watchdog(std::chrono::seconds limit)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Never freed: the watchdog's thread runs until the program ends.
    auto* state = new watchdog_detail::State();
    state->limit = limit;
    ::testing::UnitTest::GetInstance()->listeners().Append(new watchdog_detail::Listener(*state));
    std::thread([state] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (!state->armed) {
                state->changed.wait(lock);
            } else if (watchdog_detail::Clock::now() >= state->deadline) {
                std::string const step = state->step;
                lock.unlock();
                watchdog_detail::give_up(step, state->limit);
            } else {
                state->changed.wait_until(lock, state->deadline);
            }
        }
    }).detach();
}

}
