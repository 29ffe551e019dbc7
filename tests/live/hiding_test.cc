// The built dorv-guard against programs that hide as a determined user's would: chains of
// processes that hand themselves on to new ones and end (every 20 ms, every 2 ms, as fast as
// they can; by fork, by a child sharing memory until it runs the program again, by a copy
// sharing it for good), and a program run from a folder too deep for its exe link that renames
// itself. Each must be closed (the guard passes once a second: within about two seconds),
// while a harmless program beside them runs on.
//
// Twice: in the machine's own namespaces, where the kernel's process events are in use (the
// guard's ports are then the machine's: waited for while another guard holds them, skipped
// after a minute), and in a pid namespace of its own, where the guard only lists /proc.

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/live/guard_runs.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

namespace dorv::live {
namespace {

// How long one hiding program may live once it hides: a loaded two-core machine's bound on
// what is two passes of a second (the figures go to the test's output).
constexpr auto k_close_budget = std::chrono::seconds(15);

struct Outcome {
    std::string what;
    bool closed { false };
    long long ms { 0 };
};

// The programs of one run, in a scratch folder: copies of the hiding program under names of
// this run's own, sealed in the guard's state file before it starts.
struct Hiders {
    explicit Hiders(fs::path const& scratch)
        : folder(scratch)
        , chain(scratch / test::own_program_name("chain"))
        , deep_name(test::own_program_name("deep"))
        , deep(scratch, 4200)
    {
        fs::copy_file(test::hiding_program(), chain);
        deep.copy_in(test::hiding_program(), deep_name);
    }

    // A fresh state with the two programs sealed and the browsers left alone.
    void seal_in(fs::path const& data_dir) const
    {
        Saved saved;
        saved.browsers_sealed = true;
        saved.sealed = { app_rule("Chain", { chain.filename().string() }), app_rule("Deep", { deep_name }) };
        fs::create_directories(data_dir);
        test::write_text(data_dir / "guard.json", write_saved(saved));
    }

    // Starts each hiding program in turn and waits for the guard to close it.
    std::vector<Outcome> run_all() const
    {
        std::vector<Outcome> outcomes;
        auto wait_closed = [&](std::string what, test::HidingProgram& program) {
            Outcome outcome { std::move(what) };
            // A pass may close the program before it has said that it hides.
            (void)program.ready();
            auto const hid = Clock::now();
            outcome.closed = program.ended_within(k_close_budget);
            outcome.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hid).count();
            outcomes.push_back(outcome);
        };
        for (std::string const& kind : test::k_hop_kinds) {
            for (long interval : test::k_hop_intervals_us) {
                test::HidingProgram program(chain, { "hop", kind, std::to_string(interval) });
                wait_closed(kind + " every " + std::to_string(interval) + " us", program);
            }
        }
        test::HidingProgram renamed(deep_name, { "rename", "harmless" }, deep.fd());
        wait_closed("renamed, from a folder over 4,095 bytes deep", renamed);
        return outcomes;
    }

    fs::path folder;
    fs::path chain;
    std::string deep_name;
    test::DeepFolder deep;
};

void expect_all_closed(std::vector<Outcome> const& outcomes)
{
    EXPECT_EQ(outcomes.size(), test::k_hop_kinds.size() * test::k_hop_intervals_us.size() + 1);
    for (Outcome const& o : outcomes) {
        EXPECT_TRUE(o.closed) << o.what << " lived on";
        std::printf("closed %s in %lld ms\n", o.what.c_str(), o.ms);
    }
}

TEST(HidingPrograms, AreClosedWhileTheKernelsEventsAreInUse)
{
    MachinePortTurn turn;
    if (std::string const why = why_no_guard_with_events(); !why.empty())
        GTEST_SKIP() << why;
    TempDir scratch { "hiding" };
    Hiders hiders(scratch.path());
    fs::path const data = scratch.path() / "data";
    hiders.seal_in(data);
    test::Sleeper harmless(scratch.path(), test::own_program_name("harmless"));

    std::string error;
    auto guard = start_guard(data, scratch.path() / "guard", error);
    if (!guard && error.find("47913") != std::string::npos)
        GTEST_SKIP() << "another guard holds the machine's port 47913: " << error;
    ASSERT_TRUE(guard) << error;
    ASSERT_TRUE(listens_to_process_events(guard->pid())) << "the guard does not follow the kernel's events";

    expect_all_closed(hiders.run_all());
    EXPECT_TRUE(harmless.running()) << "the harmless program was closed";
    EXPECT_TRUE(guard->running());
    EXPECT_EQ(guard->err(), "");
}

// In a pid namespace of its own (a fresh /proc that shows only its processes) the kernel serves
// no events: the guard lists /proc, and the programs run beside it in there.
TEST(HidingPrograms, AreClosedInAPidNamespaceOfItsOwn)
{
    TempDir scratch { "hiding" };
    Hiders hiders(scratch.path());
    fs::path const data = scratch.path() / "data";
    hiders.seal_in(data);
    std::string const report = run_in_own_pid_namespace(scratch.path(), [&] {
        test::Sleeper harmless(scratch.path(), test::own_program_name("harmless"));
        std::string error;
        auto guard = start_guard(data, scratch.path() / "guard", error);
        if (!guard)
            return "error " + error + "\n";
        std::string text;
        for (Outcome const& o : hiders.run_all())
            text += (o.closed ? "closed " : "lived ") + std::to_string(o.ms) + " " + o.what + "\n";
        text += harmless.running() ? "harmless running\n" : "harmless closed\n";
        text += "guard said " + guard->err() + "\n";
        text += listens_to_process_events(guard->pid()) ? "events in use\n" : "listing only\n";
        return text;
    });
    ASSERT_FALSE(report.starts_with("error the namespace")) << report;

    std::istringstream lines(report);
    std::vector<Outcome> outcomes;
    std::string said;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("closed ") || line.starts_with("lived ")) {
            std::istringstream fields(line);
            std::string verdict;
            Outcome o;
            fields >> verdict >> o.ms;
            std::getline(fields >> std::ws, o.what);
            o.closed = verdict == "closed";
            outcomes.push_back(o);
        } else {
            said += line + "\n";
        }
    }
    expect_all_closed(outcomes);
    EXPECT_EQ(said, "harmless running\nguard said \nlisting only\n");
}

}
}
