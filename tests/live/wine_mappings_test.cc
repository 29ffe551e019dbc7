// The built dorv-guard against Windows programs under wine whose memory holds more than their
// own image. A sealed program is closed however many views of another program's file are mapped
// into it from that file's start below its image: by a library preloaded into wine's loader (64
// and 1,000 of them) or by a launcher while the program waits suspended (64 and 1,000, its
// command line only options); and when a copy of an unsealed wine program (a fork) runs it in
// wine's loader. Beside them run on programs started with only options from an image at a base
// away from the usual ones, that load the sealed program's file as a library of resources, as a
// library, as an image view or as a copy-on-write view, the launchers, another wine program and
// wine's own processes. Twice: with the kernel's events, and listing /proc in a pid namespace of
// its own (see wine_rounds.h).

#include "tests/live/wine_rounds.h"

#include <fstream>
#include <optional>

namespace dorv::live {
namespace {

fs::path high_launcher() { return fs::path(DORV_BIN_DIR) / "wine_launcher_high.exe"; }
fs::path decoy_library() { return fs::path(DORV_BIN_DIR) / "decoy_views.so"; }

constexpr std::array<char const*, 4> k_loads { "resource", "library", "image", "copy" };

std::string ms_since(Clock::time_point start)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Whether process `pid` runs (a zombie, killed and not yet reaped by the wine process that made
// it, does not).
bool runs(std::string const& pid)
{
    std::string const stat = read_text("/proc/" + pid + "/stat");
    auto const state = stat.rfind(") ");
    return state != std::string::npos && stat.size() > state + 2 && stat[state + 2] != 'Z';
}

// Whether process `pid` maps the file `path`.
bool maps_file(pid_t pid, fs::path const& path)
{
    return read_text("/proc/" + std::to_string(pid) + "/maps").find(path.string()) != std::string::npos;
}

// The round: the guard sealing the game and, under another rule, the copy a fork makes of
// another program run it; the programs that load the game's file and the other program; then
// the game started five ways, each timed. What happened, one fact a line; "closed HOW MS" for
// each start.
std::string run_mappings(fs::path const& scratch, fs::path const& wine, fs::path const& ready, Names const& names)
{
    fs::path const sealed = scratch / names.sealed;
    fs::path const forked = scratch / test::own_program_name("wine-forked");
    fs::path const other = scratch / names.other;
    fs::path const launcher = scratch / test::own_program_name("wine-launcher");
    fs::path const loader = scratch / test::own_program_name("wine-loader");
    for (fs::path const& program : { sealed, forked, other })
        fs::copy_file(windows_sleeper(), program, fs::copy_options::overwrite_existing);
    fs::copy_file(windows_launcher(), launcher, fs::copy_options::overwrite_existing);
    fs::copy_file(high_launcher(), loader, fs::copy_options::overwrite_existing);

    WineStage stage(scratch, ready, { app_rule("Wine game", { names.sealed }), app_rule("Forked game", { forked.filename().string() }) });
    if (!stage.error.empty())
        return "error " + stage.error + "\n";

    int outputs = 0;
    auto run = [&](std::vector<std::string> const& args, std::map<std::string, std::string> const& env = {}) {
        fs::path folder = scratch / ("output-" + std::to_string(++outputs));
        fs::create_directories(folder);
        return std::make_unique<test::CapturedChild>(wine, args, env, folder);
    };

    fs::create_directories(scratch / "other");
    WineProgram other_program(wine, other.string(), scratch / "other");
    if (!other_program.started(names.other))
        return "error the other wine program did not start: " + other_program.process.err() + "\n";
    // Each loads the game's file from an image at 0x180000000, started with only options.
    std::vector<std::unique_ptr<test::CapturedChild>> loads;
    for (char const* how : k_loads) {
        loads.push_back(run({ launcher.string(), "options", windows_path(loader) },
            { { "DORV_LAUNCHER_THEN", how }, { "DORV_LAUNCHER_FILE", windows_path(sealed) } }));
        if (!loads.back()->wait_for_output("ready", k_patience))
            return "error the launcher of the program that loads the game as " + std::string(how) + " did not start: " + loads.back()->err() + "\n";
    }
    for (char const* how : k_loads) {
        auto const deadline = Clock::now() + k_patience;
        auto loading = processes_with(std::string("DORV_LAUNCHER_THEN=") + how);
        while (Clock::now() < deadline && !std::any_of(loading.begin(), loading.end(), [&](pid_t pid) { return maps_file(pid, sealed); })) {
            std::this_thread::sleep_for(10ms);
            loading = processes_with(std::string("DORV_LAUNCHER_THEN=") + how);
        }
        if (Clock::now() >= deadline)
            return "error the program that loads the game as " + std::string(how) + " did not map it\n";
    }
    // Wine's own, and the programs that load the game and their launchers, must run on.
    std::map<pid_t, std::string> wines_own = stage.session->processes();
    wines_own.erase(other_program.process.pid());

    std::string text;
    auto const budget = std::chrono::duration_cast<std::chrono::milliseconds>(k_close_budget);
    // Preloaded: views mapped into wine's loader before wine has loaded the game.
    for (char const* count : { "64", "1000" }) {
        auto const started = Clock::now();
        auto game = run({ windows_path(sealed) },
            { { "LD_PRELOAD", decoy_library().string() }, { "DORV_DECOY_FILE", other.string() }, { "DORV_DECOY_COUNT", count } });
        auto const exit = game->wait(budget);
        text += (exit && *exit == 128 + SIGKILL ? "closed " : "lived ") + std::string("with-") + count + "-views-preloaded " + ms_since(started) + "\n";
    }
    // Mapped by a launcher into the game while it waits suspended, started with only options.
    // The guard may close the game before the launcher has mapped them all; wine's launcher then
    // says so, or may be left waiting on the process that ended: the game, known by a variable it
    // has from the launcher, is watched as well.
    for (char const* count : { "64", "1000" }) {
        std::string const mark = std::string("DORV_DECOY_ROUND=") + count;
        auto const started = Clock::now();
        auto decoys = run({ launcher.string(), "decoys", count, windows_path(other), windows_path(sealed) }, { { "DORV_DECOY_ROUND", count } });
        std::optional<pid_t> game;
        bool ended = false;
        while (!ended && Clock::now() - started < budget) {
            if (!game) {
                for (pid_t pid : processes_with(mark)) {
                    if (read_text("/proc/" + std::to_string(pid) + "/cmdline").find("decoys") == std::string::npos)
                        game = pid;
                }
            }
            ended = decoys->out().find("ended") != std::string::npos || (game && !runs(std::to_string(*game)));
            if (!ended && decoys->wait(0ms) && !game)
                break;
            std::this_thread::sleep_for(5ms);
        }
        text += (ended ? "closed " : "lived ") + std::string("with-") + count + "-views-mapped-by-a-launcher " + ms_since(started) + "\n";
        if (auto const exit = decoys->wait(0ms); exit && *exit != 0)
            text += "decoy launcher ended with " + std::to_string(*exit) + ": " + decoys->err() + "\n";
    }
    // A copy of a wine program that runs the game a second later in wine's loader.
    auto fork = run({ launcher.string(), "fork-exec", windows_path(forked) });
    std::string copy;
    if (fork->wait_for_output("forked", k_patience)) {
        std::istringstream said(fork->out());
        std::string word;
        while (said >> word && word != "forked") { }
        said >> copy;
    }
    if (copy.empty())
        return "error no copy was made: " + fork->out() + fork->err() + "\n";
    // Timed from the exec: the copy's arguments are the copied program's until then.
    auto const deadline = Clock::now() + k_patience;
    while (Clock::now() < deadline && read_text("/proc/" + copy + "/cmdline").find("fork-exec") != std::string::npos && runs(copy))
        std::this_thread::sleep_for(1ms);
    auto const ran = Clock::now();
    while (Clock::now() - ran < budget && runs(copy))
        std::this_thread::sleep_for(5ms);
    text += (runs(copy) ? "lived " : "closed ") + std::string("by-a-copy-of-another-program-from-its-exec ") + ms_since(ran) + "\n";
    if (runs(copy))
        ::kill(std::stoi(copy), SIGKILL);

    text += fork->wait(0ms) ? "the copied program closed\n" : "the copied program running\n";
    for (std::size_t i = 0; i < k_loads.size(); ++i)
        text += std::string("loading as ") + k_loads[i] + (loads[i]->out().find("ended") == std::string::npos ? " running\n" : " closed\n");
    text += other_program.running() ? "other running\n" : "other closed\n";
    Connection status;
    bool const sealed_event = status.exchange(R"({"type":"status","since":0})").find(R"({"app":"Forked game","type":"sealed"})") != std::string::npos;
    text += sealed_event ? "the guard closed the copy\n" : "the guard did not close the copy\n";
    return text + last_facts(wines_own, *stage.guard);
}

// Checks the round's facts; prints the close times.
void expect_mappings_rename_nothing(std::string report, char const* events)
{
    ASSERT_FALSE(report.starts_with("error")) << report;
    std::string rest;
    EXPECT_EQ(judge_starts(report, events, rest), 5);
    EXPECT_EQ(rest, std::string("the copied program running\nloading as resource running\nloading as library running\n"
                                "loading as image running\nloading as copy running\nother running\nthe guard closed the copy\n"
                                "wine's own running\nguard said \n")
            + events + "\n");
}

bool programs_missing() { return !fs::exists(high_launcher()) || !fs::exists(decoy_library()); }

TEST(WineMappings, NothingMappedRenamesASealedProgramWhileTheKernelsEventsAreInUse)
{
    if (programs_missing())
        GTEST_SKIP() << "the MinGW-built launcher or the preloaded library is missing here";
    with_kernel_events(run_mappings, expect_mappings_rename_nothing);
}

TEST(WineMappings, NothingMappedRenamesASealedProgramInAPidNamespaceOfItsOwn)
{
    if (programs_missing())
        GTEST_SKIP() << "the MinGW-built launcher or the preloaded library is missing here";
    in_own_pid_namespace(run_mappings, expect_mappings_rename_nothing);
}

}
}
