// The built dorv-guard against Windows programs run under wine: a sealed one (a small program
// cross-built with MinGW, under a name of this run's own) is closed, while another wine program
// and wine's own processes (services.exe, winedevice.exe, ...) run on; so is one started with a
// trailing dot or space, by its 8.3 short name, or by a launcher that gives its path apart and
// only options as its command line, while the launcher and programs that open the sealed one's
// file (as a mapped file, as a library of resources) run on. Wine runs in a prefix and
// wineserver of the test's own, started where the guard looks and ended afterwards.
//
// Twice: in the machine's own namespaces, where the kernel's process events are in use (the
// guard's ports are then the machine's: waited for while another guard holds them, skipped
// after a minute), and in a pid namespace of its own, where the guard only lists /proc.

#include "tests/live/wine_rounds.h"

namespace dorv::live {
namespace {

// One round in the namespaces it is called in: the guard, a wine session, another wine
// program, then the sealed one, timed from its start. What happened, one fact a line.
std::string run_round(fs::path const& scratch, fs::path const& wine, fs::path const& ready, Names const& names)
{
    std::string const& sealed_name = names.sealed;
    std::string const& other_name = names.other;
    fs::copy_file(windows_sleeper(), scratch / sealed_name, fs::copy_options::overwrite_existing);
    fs::copy_file(windows_sleeper(), scratch / other_name, fs::copy_options::overwrite_existing);

    WineStage stage(scratch, ready, { app_rule("Wine game", { sealed_name }) });
    if (!stage.error.empty())
        return "error " + stage.error + "\n";

    std::string text;
    fs::create_directories(scratch / "other");
    fs::create_directories(scratch / "sealed");
    // The other one as a Unix path, the sealed one as a Windows path: wine is given either.
    WineProgram other(wine, (scratch / other_name).string(), scratch / "other");
    if (!other.started(other_name))
        return "error the other wine program did not start: " + other.process.err() + "\n";
    std::map<pid_t, std::string> wines_own = stage.session->processes();
    wines_own.erase(other.process.pid());
    auto const started = Clock::now();
    WineProgram sealed(wine, windows_path(scratch / sealed_name), scratch / "sealed");
    auto const exit = sealed.process.wait(std::chrono::duration_cast<std::chrono::milliseconds>(k_close_budget));
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (!exit)
        text += "sealed lived\n";
    else if (*exit == 128 + SIGKILL)
        text += "sealed closed in " + std::to_string(ms) + " ms\n";
    else
        text += "sealed ended by itself, code " + std::to_string(*exit) + ": " + sealed.process.err() + "\n";
    text += other.running() ? "other running\n" : "other closed\n";
    return text + last_facts(wines_own, *stage.guard);
}

// Checks a round's facts; prints the close time.
void expect_closed_alone(std::string report, char const* events)
{
    ASSERT_FALSE(report.starts_with("error")) << report;
    std::smatch figure;
    long long ms = -1;
    if (std::regex_search(report, figure, std::regex("sealed closed in ([0-9]+) ms"))) {
        ms = std::stoll(figure[1]);
        report.replace(static_cast<std::size_t>(figure.position(0)), static_cast<std::size_t>(figure.length(0)), "sealed closed");
    }
    report = std::regex_replace(report, std::regex("wine's own [1-9][0-9]* running"), "wine's own running");
    EXPECT_EQ(report, std::string("sealed closed\nother running\nwine's own running\nguard said \n") + events + "\n");
    std::printf("sealed wine program closed %lld ms after its start (%s)\n", ms, events);
}

// One round of the ways to start a sealed program whose arguments don't name it as its file
// does: with a trailing dot, with a trailing space, by its 8.3 short name, and by a launcher
// that gives its path apart and only options as its command line. Beside them run the
// launcher, another wine program, and two that open the sealed program's file, as a mapped
// file and as a library of resources. What happened, one fact a line; "closed HOW MS" for each
// start.
std::string run_hidden_starts(fs::path const& scratch, fs::path const& wine, fs::path const& ready, Names const& names)
{
    fs::path const sealed = scratch / names.sealed;
    fs::path const other = scratch / names.other;
    fs::path const launcher = scratch / test::own_program_name("wine-launcher");
    fs::copy_file(windows_sleeper(), sealed, fs::copy_options::overwrite_existing);
    fs::copy_file(windows_sleeper(), other, fs::copy_options::overwrite_existing);
    fs::copy_file(windows_launcher(), launcher, fs::copy_options::overwrite_existing);

    WineStage stage(scratch, ready, { app_rule("Wine game", { names.sealed }) });
    if (!stage.error.empty())
        return "error " + stage.error + "\n";

    int outputs = 0;
    auto output = [&] {
        fs::path folder = scratch / ("output-" + std::to_string(++outputs));
        fs::create_directories(folder);
        return folder;
    };
    auto run = [&](std::vector<std::string> const& args) { return std::make_unique<test::CapturedChild>(wine, args, std::map<std::string, std::string> {}, output()); };
    auto says_ready = [](test::CapturedChild& program) { return program.wait_for_output("ready", k_patience); };

    WineProgram other_program(wine, other.string(), output());
    if (!other_program.started(names.other))
        return "error the other wine program did not start: " + other_program.process.err() + "\n";
    auto opener = run({ launcher.string(), "open", windows_path(sealed) });
    auto resources = run({ launcher.string(), "resource", windows_path(sealed) });
    if (!says_ready(*opener) || !says_ready(*resources))
        return "error the programs that open the sealed one did not start: " + opener->err() + resources->err() + "\n";
    auto shortener = run({ launcher.string(), "short", windows_path(sealed) });
    std::string short_path = shortener->wait(k_patience) == 0 ? shortener->out() : "";
    while (!short_path.empty() && std::isspace(static_cast<unsigned char>(short_path.back())))
        short_path.pop_back();
    if (short_path.find('~') == std::string::npos)
        return "error no short name for the sealed program: " + short_path + shortener->err() + "\n";
    std::map<pid_t, std::string> wines_own = stage.session->processes();
    for (pid_t pid : { other_program.process.pid(), opener->pid(), resources->pid() })
        wines_own.erase(pid);

    std::string text;
    auto judge_start = [&](std::string const& how, std::string const& argument) {
        auto const started = Clock::now();
        auto program = run({ argument });
        auto const exit = program->wait(std::chrono::duration_cast<std::chrono::milliseconds>(k_close_budget));
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        if (!exit)
            text += "lived " + how + "\n";
        else if (*exit == 128 + SIGKILL)
            text += "closed " + how + " " + std::to_string(ms) + "\n";
        else
            text += "ended by itself " + how + ", code " + std::to_string(*exit) + ": " + program->err() + "\n";
    };
    judge_start("with-a-trailing-dot", windows_path(sealed) + ".");
    judge_start("with-a-trailing-space", windows_path(sealed) + " ");
    judge_start("by-its-short-name", short_path);

    // The launcher says "ended" once the program it started has (wine writes its lines with a
    // carriage return); it runs on.
    auto const started = Clock::now();
    auto options = run({ launcher.string(), "options", windows_path(sealed) });
    if (!options->wait_for_output("ended", std::chrono::duration_cast<std::chrono::milliseconds>(k_close_budget)))
        text += "lived by-a-launcher-with-options-only\n";
    else
        text += "closed by-a-launcher-with-options-only " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) + "\n";

    text += options->wait(0ms) ? "launcher closed\n" : "launcher running\n";
    text += other_program.running() ? "other running\n" : "other closed\n";
    text += opener->wait(0ms) ? "opener closed\n" : "opener running\n";
    text += resources->wait(0ms) ? "resource loader closed\n" : "resource loader running\n";
    return text + last_facts(wines_own, *stage.guard);
}

// Checks the facts of a round of hidden starts; prints the close times.
void expect_hidden_starts_closed(std::string report, char const* events)
{
    ASSERT_FALSE(report.starts_with("error")) << report;
    std::string rest;
    EXPECT_EQ(judge_starts(report, events, rest), 4);
    EXPECT_EQ(rest, std::string("launcher running\nother running\nopener running\nresource loader running\nwine's own running\nguard said \n") + events + "\n");
}

TEST(WinePrograms, StartsThatDoNotNameTheSealedOneAreClosedWhileTheKernelsEventsAreInUse)
{
    with_kernel_events(run_hidden_starts, expect_hidden_starts_closed);
}

TEST(WinePrograms, StartsThatDoNotNameTheSealedOneAreClosedInAPidNamespaceOfItsOwn)
{
    in_own_pid_namespace(run_hidden_starts, expect_hidden_starts_closed);
}

TEST(WinePrograms, ASealedOneIsClosedWhileTheKernelsEventsAreInUse)
{
    with_kernel_events(run_round, expect_closed_alone);
}

TEST(WinePrograms, ASealedOneIsClosedInAPidNamespaceOfItsOwn)
{
    in_own_pid_namespace(run_round, expect_closed_alone);
}

}
}
