// The watch loop against real processes: a copy of a small program under an exe name, the
// system's process table and the system's closer.

#include "core/apps/rules.h"
#include "guard/start.h"
#include "guard/watch_loop.h"
#include "platform/linux/proc_files.h"
#include "tests/support/files.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"
#include "tests/support/process_doubles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::RecordingCloser;
using test::StaleStartTable;
using namespace std::chrono_literals;

// Starts a copy of sleep named `name` in `dir`.
pid_t start_copy(fs::path const& dir, std::string const& name)
{
    fs::path exe = dir / name;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    std::string arg0 = name, arg1 = "60";
    char* argv[] = { arg0.data(), arg1.data(), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0)
        return 0;
    return pid;
}

// Waits (bounded) for the child to end; returns its wait status, or nothing if it still runs.
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit)
{
    auto const until = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

void end_child(pid_t pid)
{
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(RealProcesses, StartedGuardClosesASealedProgramAndLeavesOthersAlone)
{
    test::TempDir data_folder { "real" };
    test::TempDir bin_folder { "real" };
    fs::path const& data = data_folder.path();
    fs::path const& bin = bin_folder.path();
    std::string const game = test::own_program_name("game");
    std::string const other = test::own_program_name("other");

    auto started = start_guard(data, platform::system_clock(), platform::make_process_table(),
        platform::system_process_closer());
    ASSERT_TRUE(started) << started.error();
    auto guard = std::move(*started);
    {
        // A change of the persisted record, as the guard's own threads make it.
        std::scoped_lock lock(guard->save_lock, guard->state_lock);
        ASSERT_TRUE(add_app_rule(guard->engine, List::Sealed, app_rule("Game", { game })).ok());
    }
    pid_t other_pid = start_copy(bin, other);
    pid_t game_pid = start_copy(bin, game);
    ASSERT_GT(game_pid, 0);
    ASSERT_GT(other_pid, 0);

    // One pass a second: found and closed within about two passes.
    auto status = wait_for_end(game_pid, 3500ms);
    ASSERT_TRUE(status) << "the sealed program is still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(wait_for_end(other_pid, 0ms)) << "the program on no list was closed";

    {
        std::lock_guard lock(guard->state_lock);
        EXPECT_EQ(guard->engine.saved.bank.tries_today.at("Game"), 1u);
        ASSERT_FALSE(guard->engine.event_log.empty());
        EXPECT_EQ(guard->engine.event_log.back().second, (Event { EventType::Sealed, "Game", 0 }));
    }
    // The pass saves right after its closes, so the save may still be on its way when the
    // program is seen gone; it is waited for (bounded, well before the first periodic save).
    auto const saved_by = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(data / "guard.json") && std::chrono::steady_clock::now() < saved_by)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(data / "guard.json")) << "saved after the close";

    // Stop the loop and wait (bounded) until its thread has let go of the guard, so nothing
    // writes into the folder after it is removed.
    guard->stopping = true;
    auto const until = std::chrono::steady_clock::now() + 5s;
    while (guard.use_count() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(guard.use_count(), 1);

    end_child(other_pid);
}

TEST(RealProcesses, AReusedProcessIdIsNotKilled)
{
    test::TempDir data_folder { "real" };
    test::TempDir bin_folder { "real" };
    fs::path const& data = data_folder.path();
    fs::path const& bin = bin_folder.path();
    std::string const game = test::own_program_name("reused");
    pid_t pid = start_copy(bin, game);
    ASSERT_GT(pid, 0);

    Guard guard;
    guard.processes = std::make_unique<StaleStartTable>(static_cast<u32>(pid));
    guard.clock = &platform::system_clock();
    RecordingCloser closer;
    guard.closer = &closer;
    guard.data_dir = data;
    guard.engine.saved.browsers_sealed = true;
    guard.engine.saved.sealed = { app_rule("Game", { game }) };
    u32 counter = 0;

    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results, std::vector<platform::CloseResult> { platform::CloseResult::Refused });
    EXPECT_FALSE(wait_for_end(pid, 0ms)) << "a process other than the one seen was killed";

    // The same pass with the true start time closes it.
    guard.processes = platform::make_process_table();
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results.back(), platform::CloseResult::Closed);
    auto status = wait_for_end(pid, 2000ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));

    if (!status)
        end_child(pid);
}

using platform::proc::KernelEvents;

fs::path copy_program(fs::path const& source, fs::path const& target)
{
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

// A guard for single passes over the system's processes, closing through a recording closer,
// and a copy of sleep under a name of this test run's own for the sealed program.
struct PassRig {
    PassRig(KernelEvents events, std::string const& stem, fs::path const& source = "/bin/sleep")
        : data(data_folder.path())
        , bin(bin_folder.path())
        , game(test::own_program_name(stem))
        , program(copy_program(source, bin / game))
    {
        guard.processes = platform::proc::make_proc_table(events);
        guard.clock = &platform::system_clock();
        guard.closer = &closer;
        guard.data_dir = data;
        guard.engine.saved.browsers_sealed = true;
    }
    PassRig(PassRig const&) = delete;
    PassRig& operator=(PassRig const&) = delete;

    void seal() { guard.engine.saved.sealed = { app_rule("Game", { game }) }; }
    std::size_t pass() { return watch_pass(guard, counter); }

    // Runs a pass and checks that it closed `child`, and nothing else.
    void expect_closed_by_the_pass(test::Child& child)
    {
        EXPECT_EQ(pass(), 1u);
        EXPECT_EQ(closer.results, std::vector<platform::CloseResult> { platform::CloseResult::Closed });
        auto status = child.wait_for_end(30s);
        ASSERT_TRUE(status) << "the sealed program still runs";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }

    test::TempDir data_folder { "real" };
    test::TempDir bin_folder { "real" };
    fs::path data;
    fs::path bin;
    std::string game;
    fs::path program;
    RecordingCloser closer;
    Guard guard;
    u32 counter { 0 };
};


TEST(RealProcesses, AProcessThatExecsIntoASealedProgramIsClosedAtTheNextPass)
{
    for (KernelEvents events : { KernelEvents::Use, KernelEvents::Ignore }) {
        SCOPED_TRACE(test::way_name(events));
        PassRig rig(events, "execs");
        rig.seal();
        test::Child child = test::Child::exec_on_demand(rig.program);
        ASSERT_GT(child.pid(), 0);
        EXPECT_EQ(rig.pass(), 0u) << "closed before it ran the sealed program";

        child.exec_now(rig.program);
        rig.expect_closed_by_the_pass(child);
    }
}

// The sealed program ends and the same program starts again under the same id before the next
// pass: the pass must close the new process, which only its own identity allows.
TEST(RealProcesses, ASealedProgramUnderAReusedIdIsClosedAtTheNextPass)
{
    for (KernelEvents events : { KernelEvents::Use, KernelEvents::Ignore }) {
        SCOPED_TRACE(test::way_name(events));
        PassRig rig(events, "reborn");
        test::Child child;
        for (int attempt = 0; attempt < 5 && child.pid() <= 0; ++attempt) {
            // Seen running while still free to run.
            test::Child old = test::run_program(rig.program);
            ASSERT_GT(old.pid(), 0);
            EXPECT_EQ(rig.pass(), 0u);
            auto seen = rig.guard.processes->find(static_cast<u32>(old.pid()));
            ASSERT_TRUE(seen);
            child = test::reuse_id(old, seen->start_time, rig.program);
            if (child.pid() <= 0 && child.start_error() != EEXIST)
                GTEST_SKIP() << "cannot start a process under a chosen id";
        }
        ASSERT_GT(child.pid(), 0);

        rig.seal();
        rig.expect_closed_by_the_pass(child);
    }
}

// A sealed program that hands itself on to a new process and ends, every 20 ms, every 2 ms or
// as fast as it can, by a fork, by a new process that shares its memory until it runs the
// program again, or by a copy that shares it for good: the pass closes the chain, not one link
// of it, while a harmless program beside it runs on. Each pass is one second of the guard.
// Without events a listing of the whole machine's /proc, with whatever else runs on it, is too
// slow to be sure to see a chain that hops every few milliseconds (the guard lists without
// events only in a pid namespace of its own, where the live tests close those too). Where the
// kernel serves no events (another network namespace) the table lists, and is judged so.
TEST(RealProcesses, AChainOfProcessesThatHopIdsIsClosed)
{
    for (KernelEvents events : { KernelEvents::Use, KernelEvents::Ignore }) {
        KernelEvents const had = test::way_had(events);
        for (std::string const& kind : test::k_hop_kinds) {
            for (long interval : test::k_hop_intervals_us) {
                if (had == KernelEvents::Ignore && interval < 20000)
                    continue;
                SCOPED_TRACE(std::string(test::way_name(had)) + ", " + kind + " every " + std::to_string(interval) + " us");
                PassRig rig(events, "chain", test::hiding_program());
                test::Sleeper harmless(rig.bin, test::own_program_name("harmless"));
                rig.seal();
                // A guard that runs already: its table knows the processes that were there.
                rig.pass();
                test::HidingProgram chain(rig.program, { "hop", kind, std::to_string(interval) });
                ASSERT_TRUE(chain.ready());
                bool ended = false;
                int passes = 0;
                while (!ended && passes < 2) {
                    rig.pass();
                    ++passes;
                    ended = chain.ended_within(passes == 1 ? 2s : 30s);
                }
                EXPECT_TRUE(ended) << "the chain lived through " << passes << " passes";
                EXPECT_TRUE(harmless.running()) << "the harmless program was closed";
                RecordProperty(kind + "-" + std::to_string(interval) + "-" + test::way_name(events), passes);
            }
        }
    }
}

}
}
