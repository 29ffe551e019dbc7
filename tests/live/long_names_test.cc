// The built dorv-guard beside 200 programs whose first argument is as long as one can be
// (128 KiB), named like wine's loader (a file `wine` in a folder of the test), so that the guard
// reads their arguments for a Windows program's name; four of them are dots ending in ".exe".
// Status requests must still be answered at once, and a sealed program started meanwhile must
// still be closed at the next pass, while the long-named programs run on.
//
// Twice: with the kernel's process events (the machine's own namespaces; skipped where the
// kernel serves none, or another guard holds the machine's ports) and listing /proc (a pid
// namespace of its own). The figures go to the output; the budgets are a loaded two-core
// machine's.

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/live/guard_runs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <spawn.h>

namespace dorv::live {
namespace {

constexpr int k_long_named = 200;
constexpr int k_dotted = 4;
// What the arguments of a long-named program come to with their NULs: 128 KiB, a little less
// than the longest argument Linux passes.
constexpr std::size_t k_arguments_bytes = 128 * 1024 - 1;
constexpr int k_closes = 3;
constexpr auto k_status_budget = std::chrono::seconds(3);
constexpr auto k_close_budget = std::chrono::seconds(10);

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The long-named programs, killed and reaped when dropped.
class LongNamed {
public:
    explicit LongNamed(fs::path const& folder)
    {
        fs::path const loader = folder / "wine";
        fs::copy_file(fs::path(DORV_BIN_DIR) / "idle_program", loader);
        std::string program = loader.string();
        std::size_t const length = k_arguments_bytes - program.size() - 2;
        for (int i = 0; i < k_long_named; ++i) {
            // Dots ending in ".exe" (every one of them ends a stem a rule might have), or a
            // Windows path whose file name is one letter long past any Windows name.
            std::string argument = i < k_dotted ? std::string(length - 4, '.') + (i % 2 ? ".EXE" : ".exe")
                                                : "C:\\Games\\" + std::string(length - 13, static_cast<char>('A' + i % 26)) + ".exe";
            char* argv[] = { program.data(), argument.data(), nullptr };
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
                m_pids.push_back(pid);
        }
    }
    ~LongNamed()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    LongNamed(LongNamed const&) = delete;
    LongNamed& operator=(LongNamed const&) = delete;

    int running() const
    {
        return static_cast<int>(std::count_if(m_pids.begin(), m_pids.end(), [](pid_t pid) {
            return waitpid(pid, nullptr, WNOHANG) == 0;
        }));
    }

private:
    std::vector<pid_t> m_pids;
};

// The guard's CPU time so far, in clock ticks (user and system).
long long cpu_ticks(pid_t pid)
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
long long status_kib(pid_t pid, std::string const& key)
{
    std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key))
            return std::stoll(line.substr(key.size()));
    }
    return -1;
}

// One run: the long-named programs, then the guard beside them, then a sealed program started
// `k_closes` times while status is asked for every 50 ms. Its text: "status MS" per answer
// ("status none" for a request left unanswered), "closed MS" per start the guard killed (or
// "lived MS": it ran on, or ended otherwise), what the guard used meanwhile ("used ..."), then
// how many long-named programs run on, what it said and how it watched.
std::string run_beside_long_names(fs::path const& scratch, fs::path const& data, std::string const& sealed)
{
    LongNamed crowd(scratch);
    std::string error;
    auto guard = start_guard(data, scratch / "guard", error);
    if (!guard)
        return "error " + error + "\n";
    std::string text;
    try {
        Connection connection;
        auto ask_status = [&] {
            auto const asked = Clock::now();
            bool const answered = connection.exchange(R"({"type":"status","since":0})").starts_with("{");
            text += answered ? "status " + std::to_string(ms_since(asked)) + "\n" : "status none\n";
        };
        auto const watched = Clock::now();
        long long const ticks = cpu_ticks(guard->pid());
        for (int i = 0; i < 10; ++i) {
            ask_status();
            std::this_thread::sleep_for(50ms);
        }
        std::string program = test::copy_sleep(scratch, sealed).string();
        std::string seconds_to_sleep = "600";
        char* argv[] = { program.data(), seconds_to_sleep.data(), nullptr };
        for (int i = 0; i < k_closes; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
                text += "error the sealed program did not start\n";
                break;
            }
            auto const started = Clock::now();
            int status = 0;
            pid_t ended = 0;
            while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - started < k_close_budget) {
                ask_status();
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
    text += "long-named running " + std::to_string(crowd.running()) + "\n";
    text += "guard said " + guard->err() + "\n";
    text += listens_to_process_events(guard->pid()) ? "events in use\n" : "listing only\n";
    return text;
}

// The sealed program's name (of this test process's own, also where the run is in a pid
// namespace of its own), sealed in a fresh state.
std::string seal_in(fs::path const& data)
{
    std::string const sealed = test::own_program_name("sealed");
    Saved saved;
    saved.browsers_sealed = true;
    saved.sealed = { app_rule("Sealed", { sealed }) };
    fs::create_directories(data);
    test::write_text(data / "guard.json", write_saved(saved));
    return sealed;
}

// Judges a run's text; `said` is what the lines after the figures must read.
void judge(std::string const& text, std::string const& said)
{
    std::istringstream lines(text);
    std::string rest;
    int answers = 0;
    int closes = 0;
    long long slowest_status = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "status") {
            std::string ms;
            fields >> ms;
            ASSERT_NE(ms, "none") << "a status request went unanswered";
            slowest_status = std::max(slowest_status, std::stoll(ms));
            EXPECT_LE(std::stoll(ms), std::chrono::milliseconds(k_status_budget).count()) << "status answered late";
            ++answers;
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
    std::printf("%d status answers, the slowest in %lld ms\n", answers, slowest_status);
    EXPECT_GE(answers, 10);
    EXPECT_EQ(closes, k_closes);
    EXPECT_EQ(rest, said);
}

TEST(LongNames, CostTheGuardNoMoreThanOrdinaryOnesWhileTheKernelsEventsAreInUse)
{
    MachinePortTurn turn;
    if (std::string const why = why_no_guard_with_events(); !why.empty())
        GTEST_SKIP() << why;
    TempDir scratch { "long-names" };
    fs::path const data = scratch.path() / "data";
    std::string const sealed = seal_in(data);
    std::string const text = run_beside_long_names(scratch.path(), data, sealed);
    if (text.starts_with("error ") && text.find("can't listen on port") != std::string::npos)
        GTEST_SKIP() << "another guard holds the machine's ports: " << text;
    judge(text, "long-named running " + std::to_string(k_long_named) + "\nguard said \nevents in use\n");
}

TEST(LongNames, CostTheGuardNoMoreThanOrdinaryOnesInAPidNamespaceOfItsOwn)
{
    TempDir scratch { "long-names" };
    fs::path const data = scratch.path() / "data";
    std::string const sealed = seal_in(data);
    std::string const text = run_in_own_pid_namespace(scratch.path(), [&] { return run_beside_long_names(scratch.path(), data, sealed); });
    ASSERT_FALSE(text.starts_with("error the namespace")) << text;
    judge(text, "long-named running " + std::to_string(k_long_named) + "\nguard said \nlisting only\n");
}

}
}
