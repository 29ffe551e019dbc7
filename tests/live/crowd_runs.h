#pragma once

// The built guard beside a crowd of programs that cost it what a process can make them cost
// (long arguments, many mappings), run the two ways it watches processes (guard_runs.h): its
// answers to status, report and apps must come at once, and a sealed program started meanwhile
// must be closed at the next pass, while the crowd runs on. What happened, one fact a line, for
// the test to judge; what the guard used meanwhile for the record (bench/ measures it).

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/live/guard_runs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <spawn.h>

namespace dorv::live {

// Budgets a loaded two-core machine keeps (the figures go to the output).
inline constexpr auto k_answer_budget = std::chrono::seconds(3); // status and report
inline constexpr auto k_apps_budget = std::chrono::seconds(5);
inline constexpr auto k_crowd_close_budget = std::chrono::seconds(10);
inline constexpr int k_crowd_closes = 3;

inline long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A crowd of processes started before the guard, killed and reaped when dropped.
class Crowd {
public:
    explicit Crowd(std::string what)
        : m_what(std::move(what))
    {
    }
    ~Crowd()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    Crowd(Crowd const&) = delete;
    Crowd& operator=(Crowd const&) = delete;

    // Starts `program` with `args` (argv[0] first); standard output to `out` (-1: none).
    void start(std::string const& program, std::vector<std::string> args, int out = -1)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
            m_pids.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
    }

    std::string const& what() const { return m_what; }
    std::vector<pid_t> const& pids() const { return m_pids; }
    int running() const
    {
        return static_cast<int>(std::count_if(m_pids.begin(), m_pids.end(), [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }));
    }

private:
    std::string m_what;
    std::vector<pid_t> m_pids;
};

// The guard's CPU time so far, in clock ticks (user and system).
inline long long cpu_ticks(pid_t pid)
{
    std::string const stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stoll(field);
    }
    return ticks;
}

// A line of /proc/PID/status ("VmHWM:" ...) as its number of KiB.
inline long long status_kib(pid_t pid, std::string const& key)
{
    std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key))
            return std::stoll(line.substr(key.size()));
    }
    return -1;
}

// Seals the program `sealed` in a fresh state in `data`.
inline void seal_in(fs::path const& data, std::string const& sealed)
{
    Saved saved;
    saved.browsers_sealed = true;
    saved.sealed = { app_rule("Sealed", { sealed }) };
    fs::create_directories(data);
    test::write_text(data / "guard.json", write_saved(saved));
}

// A run in a scratch folder, closing the program named `sealed`: its text.
using CrowdRun = std::function<std::string(fs::path const& scratch, std::string const& sealed)>;

// One run beside `crowd`: the guard (on `data`, sealing `sealed`), then status, report (the crowd's first 100 processes as
// visible, the first in front) and apps asked, then the sealed program started k_crowd_closes
// times while status is asked every 50 ms. Its text: "status MS", "report MS" and "apps MS" per
// answer ("... none" for one left unanswered), "closed MS" per start the guard killed (or
// "lived MS": it ran on, or ended otherwise), what the guard used meanwhile ("used ..."), then
// how many of the crowd run on, what the guard said and how it watched.
inline std::string run_beside(Crowd const& crowd, fs::path const& scratch, std::string const& sealed)
{
    fs::path const data = scratch / "data";
    seal_in(data, sealed);
    std::string error;
    auto guard = start_guard(data, scratch / "guard", error);
    if (!guard)
        return "error " + error + "\n";
    std::string text;
    try {
        Connection connection;
        auto ask = [&](char const* what, std::string const& request) {
            auto const asked = Clock::now();
            bool const answered = connection.exchange(request).starts_with(R"({"ok":true)");
            text += std::string(what) + (answered ? " " + std::to_string(ms_since(asked)) + "\n" : " none\n");
        };
        std::string report = R"({"type":"report","frontPid":)" + std::to_string(crowd.pids().empty() ? 1 : crowd.pids()[0])
            + R"(,"idleMs":0,"visiblePids":[)";
        for (std::size_t i = 0; i < std::min<std::size_t>(crowd.pids().size(), 100); ++i)
            report += (i == 0 ? "" : ",") + std::to_string(crowd.pids()[i]);
        report += "]}";
        auto const watched = Clock::now();
        long long const ticks = cpu_ticks(guard->pid());
        for (int i = 0; i < 5; ++i) {
            ask("status", R"({"type":"status","since":0})");
            ask("report", report);
            ask("apps", R"({"type":"apps"})");
            std::this_thread::sleep_for(50ms);
        }
        std::string program = test::copy_sleep(scratch, sealed).string();
        std::string seconds_to_sleep = "600";
        char* argv[] = { program.data(), seconds_to_sleep.data(), nullptr };
        for (int i = 0; i < k_crowd_closes; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
                text += "error the sealed program did not start\n";
                break;
            }
            auto const started = Clock::now();
            int status = 0;
            pid_t ended = 0;
            while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - started < k_crowd_close_budget) {
                ask("status", R"({"type":"status","since":0})");
                std::this_thread::sleep_for(50ms);
            }
            if (ended == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            bool const killed = ended == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            text += (killed ? "closed " : "lived ") + std::to_string(ms_since(started)) + "\n";
        }
        double const seconds = static_cast<double>(ms_since(watched)) / 1000.0;
        double const cpu = static_cast<double>(cpu_ticks(guard->pid()) - ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        char used[160];
        std::snprintf(used, sizeof used, "used cpu %.1f %% over %.1f s, rss %lld KiB, peak %lld KiB\n", 100.0 * cpu / seconds,
            seconds, status_kib(guard->pid(), "VmRSS:"), status_kib(guard->pid(), "VmHWM:"));
        text += used;
    } catch (std::exception const& e) {
        text += std::string("error ") + e.what() + "\n";
    }
    text += crowd.what() + " running " + std::to_string(crowd.running()) + "\n";
    text += "guard said " + guard->err() + "\n";
    text += listens_to_process_events(guard->pid()) ? "events in use\n" : "listing only\n";
    return text;
}

// Judges a run's text; `said` is what the lines after the figures must read.
inline void judge_run(std::string const& text, std::string const& said)
{
    std::istringstream lines(text);
    std::string rest;
    std::map<std::string, int> answers;
    std::map<std::string, long long> slowest;
    int closes = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "status" || word == "report" || word == "apps") {
            std::string ms;
            fields >> ms;
            ASSERT_NE(ms, "none") << "a " << word << " request went unanswered";
            long long const took = std::stoll(ms);
            slowest[word] = std::max(slowest[word], took);
            auto const budget = word == "apps" ? k_apps_budget : k_answer_budget;
            EXPECT_LE(took, std::chrono::milliseconds(budget).count()) << word << " answered late";
            ++answers[word];
        } else if (word == "used") {
            std::printf("guard %s\n", line.c_str());
        } else if (word == "closed" || word == "lived") {
            long long ms = 0;
            fields >> ms;
            EXPECT_EQ(word, "closed") << "the sealed program lived " << ms << " ms";
            std::printf("sealed program %s after %lld ms\n", word.c_str(), ms);
            ++closes;
        } else {
            rest += line + "\n";
        }
    }
    for (auto const& [word, count] : answers)
        std::printf("%d %s answers, the slowest in %lld ms\n", count, word.c_str(), slowest[word]);
    EXPECT_GE(answers["status"], 5);
    EXPECT_EQ(answers["report"], 5);
    EXPECT_EQ(answers["apps"], 5);
    EXPECT_EQ(closes, k_crowd_closes);
    EXPECT_EQ(rest, said);
}

// How a run's text is judged, given how the guard watched ("events in use", "listing only").
using JudgeRun = std::function<void(std::string const& text, char const* events)>;

// The sealed program's name is this test process's own (also where the run is in a pid
// namespace of its own, where its id is another), from `stem`.

// Runs `run` with the kernel's events (the machine's namespaces, taking turns with the other
// tests there; skipped where the kernel serves none or another guard holds the ports) and
// judges it.
inline void run_with_kernel_events(char const* stem, CrowdRun const& run, JudgeRun const& judge)
{
    MachinePortTurn turn;
    if (std::string const why = why_no_guard_with_events(); !why.empty())
        GTEST_SKIP() << why;
    TempDir scratch { stem };
    std::string const text = run(scratch.path(), test::own_program_name(stem));
    if (text.starts_with("error ") && text.find("can't listen on port") != std::string::npos)
        GTEST_SKIP() << "another guard holds the machine's ports: " << text;
    judge(text, "events in use");
}

// Runs `run` in a pid namespace of its own, where the guard lists /proc, and judges it.
inline void run_in_own_pid_namespace(char const* stem, CrowdRun const& run, JudgeRun const& judge)
{
    TempDir scratch { stem };
    std::string const sealed = test::own_program_name(stem);
    std::string const text = run_in_own_pid_namespace(scratch.path(), [&] { return run(scratch.path(), sealed); });
    ASSERT_FALSE(text.starts_with("error the namespace")) << text;
    judge(text, "listing only");
}

// Judges a run beside a crowd: `said` is what the lines after the figures must read before
// what the guard said and how it watched.
inline JudgeRun judge_crowd_run(std::string const& said)
{
    return [said](std::string const& text, char const* events) { judge_run(text, said + "guard said \n" + events + "\n"); };
}

}
