// The built dorv-guard against what a close follows: 24 sealed chains at once whose links make
// their successor with clone(CLONE_PARENT) (a sibling: its parent is the link's own parent, no
// process being closed) and outlive it by a fraction of a millisecond, each of which must be
// closed; and a sealed launcher that starts an unsealed program again and again, whose
// children that already run that program must outlive the launcher's close.
//
// Twice: with the kernel's process events (the machine's own namespaces; skipped where the
// kernel serves none, or another guard holds the machine's ports) and listing /proc (a pid
// namespace of its own). Close times go to the output; the budget is a loaded two-core
// machine's.

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/live/guard_runs.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

namespace dorv::live {
namespace {

constexpr int k_chains = 24;
constexpr auto k_close_budget = std::chrono::seconds(15);
// How long a launched child lives (tests/support/programs/hiding_program.cc), and some.
constexpr auto k_children_budget = std::chrono::seconds(20);

struct Programs {
    explicit Programs(fs::path const& scratch)
        : chain(scratch / test::own_program_name("sibling"))
        , launcher(scratch / test::own_program_name("launcher"))
        , browser(scratch / test::own_program_name("browser"))
        , children(scratch / "children")
    {
        for (fs::path const& copy : { chain, launcher, browser })
            fs::copy_file(test::hiding_program(), copy);
        fs::create_directories(children);
    }

    // A fresh state with the chain and the launcher sealed; the browser is not.
    void seal_in(fs::path const& data_dir) const
    {
        Saved saved;
        saved.browsers_sealed = true;
        saved.sealed = { app_rule("Siblings", { chain.filename().string() }), app_rule("Launcher", { launcher.filename().string() }) };
        fs::create_directories(data_dir);
        test::write_text(data_dir / "guard.json", write_saved(saved));
    }

    fs::path chain;
    fs::path launcher;
    fs::path browser;
    fs::path children;
};

// The 24 chains at once: "chain MS" for each one closed, MS after it said it hides, or
// "chain lived".
std::string run_chains(Programs const& p)
{
    std::vector<std::unique_ptr<test::HidingProgram>> chains;
    for (int i = 0; i < k_chains; ++i)
        chains.push_back(std::make_unique<test::HidingProgram>(p.chain, std::vector<std::string> { "hop", "sibling", "1000" }));
    std::vector<Clock::time_point> hid;
    for (auto& chain : chains) {
        (void)chain->ready();
        hid.push_back(Clock::now());
    }
    std::vector<long long> closed_ms(chains.size(), -1);
    auto const until = Clock::now() + k_close_budget;
    for (std::size_t left = chains.size(); left > 0 && Clock::now() < until;) {
        for (std::size_t i = 0; i < chains.size(); ++i) {
            if (closed_ms[i] < 0 && chains[i]->ended_within(0ms)) {
                closed_ms[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hid[i]).count();
                --left;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    std::string text;
    for (long long ms : closed_ms)
        text += ms < 0 ? "chain lived\n" : "chain " + std::to_string(ms) + "\n";
    return text;
}

bool has_child(fs::path const& children)
{
    for (auto const& entry : fs::directory_iterator(children)) {
        if (entry.path().extension() == ".up")
            return true;
    }
    return false;
}

// The launcher, until the guard has closed it and every child it started has ended:
// "launcher closed" (or "lived"), then "children UP KILLED": how many children ran the
// unsealed program, and how many of those were killed. A launcher the guard closes before it
// could start a child is started again.
std::string run_launcher(Programs const& p)
{
    std::string text = "launcher lived\n";
    for (int attempt = 0; attempt < 5 && !has_child(p.children); ++attempt) {
        test::HidingProgram launcher(p.launcher, { "launch", p.browser.string(), p.children.string(), "20000" });
        (void)launcher.ready();
        pid_t pid = 0;
        for (auto const& entry : fs::directory_iterator(p.children)) {
            if (entry.path().extension() == ".launcher")
                pid = std::stoi(entry.path().stem().string());
        }
        auto const until = Clock::now() + k_close_budget;
        while (pid > 0 && fs::exists("/proc/" + std::to_string(pid)) && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        text = pid > 0 && fs::exists("/proc/" + std::to_string(pid)) ? "launcher lived\n" : "launcher closed\n";
        // The keeper ends once every child has.
        (void)launcher.ended_within(k_children_budget);
        for (auto const& entry : fs::directory_iterator(p.children)) {
            if (entry.path().extension() == ".launcher")
                fs::remove(entry.path());
        }
    }
    int up = 0;
    int killed = 0;
    for (auto const& entry : fs::directory_iterator(p.children)) {
        if (entry.path().extension() != ".up")
            continue;
        ++up;
        fs::path done = entry.path();
        done.replace_extension(".done");
        if (!fs::exists(done))
            ++killed;
    }
    return text + "children " + std::to_string(up) + " " + std::to_string(killed) + "\n";
}

std::string run_round(Programs const& p, fs::path const& scratch, fs::path const& data)
{
    std::string error;
    auto guard = start_guard(data, scratch / "guard", error);
    if (!guard)
        return "error " + error + "\n";
    std::string text = run_chains(p) + run_launcher(p);
    text += listens_to_process_events(guard->pid()) ? "events in use\n" : "listing only\n";
    text += "guard said " + guard->err() + "\n";
    return text;
}

// Judges a round's report, and prints its figures.
void expect_right(std::string const& report, std::string const& events)
{
    std::istringstream lines(report);
    std::vector<long long> closed;
    int lived = 0;
    std::string said;
    for (std::string line; std::getline(lines, line);) {
        if (line == "chain lived")
            ++lived;
        else if (line.starts_with("chain "))
            closed.push_back(std::stoll(line.substr(6)));
        else
            said += line + "\n";
    }
    EXPECT_EQ(lived, 0) << "chains of siblings lived on";
    EXPECT_EQ(closed.size() + static_cast<std::size_t>(lived), static_cast<std::size_t>(k_chains)) << report;
    std::sort(closed.begin(), closed.end());
    if (!closed.empty())
        std::printf("%zu sibling chains closed within %lld ms (median %lld ms)\n", closed.size(), closed.back(), closed[closed.size() / 2]);
    std::istringstream said_lines(said);
    std::string launcher_line, children_line, rest;
    std::getline(said_lines, launcher_line);
    std::getline(said_lines, children_line);
    std::getline(said_lines, rest, '\0');
    EXPECT_EQ(launcher_line, "launcher closed");
    int up = 0;
    int killed = -1;
    std::sscanf(children_line.c_str(), "children %d %d", &up, &killed);
    EXPECT_GT(up, 0) << children_line;
    EXPECT_EQ(killed, 0) << "children that already ran an unsealed program were killed with the launcher: " << children_line;
    std::printf("%s: %d children of the launcher ran the unsealed program, %d were killed\n", events.c_str(), up, killed);
    EXPECT_EQ(rest, events + "\nguard said \n");
}

TEST(SiblingChains, AreClosedAndALaunchersChildrenLeftAloneWithTheKernelsEvents)
{
    MachinePortTurn turn;
    if (std::string const why = why_no_guard_with_events(); !why.empty())
        GTEST_SKIP() << why;
    TempDir scratch { "siblings" };
    Programs programs(scratch.path());
    fs::path const data = scratch.path() / "data";
    programs.seal_in(data);
    std::string const report = run_round(programs, scratch.path(), data);
    if (report.starts_with("error ") && report.find("47913") != std::string::npos)
        GTEST_SKIP() << "another guard holds the machine's port 47913: " << report;
    expect_right(report, "events in use");
}

TEST(SiblingChains, AreClosedAndALaunchersChildrenLeftAloneInAPidNamespaceOfItsOwn)
{
    TempDir scratch { "siblings" };
    Programs programs(scratch.path());
    fs::path const data = scratch.path() / "data";
    programs.seal_in(data);
    expect_right(run_in_own_pid_namespace(scratch.path(), [&] { return run_round(programs, scratch.path(), data); }), "listing only");
}

}
}
