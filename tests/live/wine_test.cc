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

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/live/guard_runs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <map>

namespace dorv::live {
namespace {

// How long the sealed program may live once started: a loaded two-core machine's bound on what
// is a wine start and two passes of a second (the figures go to the test's output).
constexpr auto k_close_budget = 15s;

fs::path windows_sleeper() { return fs::path(DORV_BIN_DIR) / "wine_sleeper.exe"; }
fs::path windows_launcher() { return fs::path(DORV_BIN_DIR) / "wine_launcher.exe"; }

// A path as wine's Z: drive shows it.
std::string windows_path(fs::path const& path)
{
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// `wine` on the PATH; empty when it isn't installed.
fs::path find_wine()
{
    char const* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        fs::path const candidate = fs::path(folder) / "wine";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The ready prefix tests/win32/wine-session.sh keeps, made by it first when there is none.
fs::path wine_template()
{
    char const* set = std::getenv("DORV_WINE_TEMPLATE");
    char const* tmp = std::getenv("TMPDIR");
    fs::path const folder = set != nullptr ? fs::path(set)
                                           : fs::path(tmp != nullptr ? tmp : "/tmp") / ("dorv-wine-template-" + std::to_string(::getuid()));
    if (!fs::exists(folder / ".ready"))
        (void)std::system(("'" + std::string(DORV_SOURCE_DIR) + "/tests/win32/wine-session.sh' true >/dev/null 2>&1").c_str());
    return folder;
}

// A wine prefix (a copy of the ready one) and its wineserver, kept up while this lives; this
// process and its children use it. The first program started warms it (one start at a time:
// only many starts at once hang a cold server).
class WineSession {
public:
    WineSession(fs::path const& prefix, fs::path const& ready)
        : m_prefix(prefix)
    {
        fs::create_directories(prefix);
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        if (std::system(("cp -a '" + ready.string() + "/.' '" + prefix.string() + "/'").c_str()) != 0
            || std::system("wineserver -p") != 0)
            m_error = "can't make a wine prefix from " + ready.string();
    }
    ~WineSession()
    {
        (void)std::system("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
        std::error_code ignored;
        fs::remove_all(m_prefix, ignored);
    }
    WineSession(WineSession const&) = delete;
    WineSession& operator=(WineSession const&) = delete;

    std::string const& error() const { return m_error; }

    // The processes that run in this prefix and stay (wine's own services, and ours): their
    // names by id. Wine's desktop (explorer.exe) and its menu builder end by themselves here,
    // where there is no display: they are left out.
    std::map<pid_t, std::string> processes() const
    {
        std::string const mark = "WINEPREFIX=" + m_prefix.string() + '\0';
        std::map<pid_t, std::string> found;
        for (auto const& entry : fs::directory_iterator("/proc")) {
            std::string const name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if ((std::string(1, '\0') + read_text(entry.path() / "environ")).find('\0' + mark) == std::string::npos)
                continue;
            std::string comm = read_text(entry.path() / "comm");
            if (!comm.empty())
                comm.pop_back();
            if (comm != "explorer.exe" && comm != "winemenubuilder")
                found[std::stoi(name)] = std::move(comm);
        }
        return found;
    }

private:
    fs::path m_prefix;
    std::string m_error;
};

// A Windows program run by wine, its output in the folder `output`; killed with the object
// unless it has ended.
struct WineProgram {
    WineProgram(fs::path const& wine, std::string const& program, fs::path const& output)
        : process(wine, { program }, {}, output)
    {
    }

    // Waits (bounded) until wine runs the program: it then takes its name (cut to 15 bytes).
    bool started(std::string const& name)
    {
        std::string const comm = "/proc/" + std::to_string(process.pid()) + "/comm";
        auto const deadline = Clock::now() + k_patience;
        while (Clock::now() < deadline && !process.wait(0ms)) {
            if (read_text(comm) == name.substr(0, 15) + "\n")
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool running() { return !process.wait(0ms); }

    test::CapturedChild process;
};

// The programs of a round, under names of this test process's own (taken before it enters a
// pid namespace, where its id is another).
struct Names {
    std::string sealed { test::own_program_name("wine-game") };
    std::string other { test::own_program_name("wine-other") };
};

// The guard on a fresh state in `scratch` with the program `sealed` sealed and the browsers
// left alone, once it listens; nothing when it ended first (its error).
std::unique_ptr<ChildProcess> start_guard_sealing(fs::path const& scratch, std::string const& sealed, std::string& error)
{
    Saved saved;
    saved.browsers_sealed = true;
    saved.sealed = { app_rule("Wine game", { sealed }) };
    fs::create_directories(scratch / "data");
    test::write_text(scratch / "data" / "guard.json", write_saved(saved));
    return start_guard(scratch / "data", scratch / "guard", error);
}

// The facts that end a round: whether wine's own processes run on, what the guard said and how
// it watched.
std::string last_facts(std::map<pid_t, std::string> const& wines_own, ChildProcess& guard)
{
    std::string gone;
    for (auto const& [pid, name] : wines_own) {
        if (::kill(pid, 0) != 0)
            gone += " " + std::to_string(pid) + " " + name;
    }
    std::string text = "wine's own " + std::to_string(wines_own.size()) + (gone.empty() ? " running\n" : ", closed:" + gone + "\n");
    text += "guard said " + guard.err() + "\n";
    text += listens_to_process_events(guard.pid()) ? "events in use\n" : "listing only\n";
    return text;
}

// One round in the namespaces it is called in: the guard, a wine session, another wine
// program, then the sealed one, timed from its start. What happened, one fact a line.
std::string run_round(fs::path const& scratch, fs::path const& wine, fs::path const& ready, Names const& names)
{
    std::string const& sealed_name = names.sealed;
    std::string const& other_name = names.other;
    fs::copy_file(windows_sleeper(), scratch / sealed_name, fs::copy_options::overwrite_existing);
    fs::copy_file(windows_sleeper(), scratch / other_name, fs::copy_options::overwrite_existing);

    std::string error;
    auto guard = start_guard_sealing(scratch, sealed_name, error);
    if (!guard)
        return "error " + error + "\n";

    WineSession session(scratch / "prefix", ready);
    if (!session.error().empty())
        return "error " + session.error() + "\n";

    std::string text;
    fs::create_directories(scratch / "other");
    fs::create_directories(scratch / "sealed");
    // The other one as a Unix path, the sealed one as a Windows path: wine is given either.
    WineProgram other(wine, (scratch / other_name).string(), scratch / "other");
    if (!other.started(other_name))
        return "error the other wine program did not start: " + other.process.err() + "\n";
    std::map<pid_t, std::string> wines_own = session.processes();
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
    return text + last_facts(wines_own, *guard);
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

    std::string error;
    auto guard = start_guard_sealing(scratch, names.sealed, error);
    if (!guard)
        return "error " + error + "\n";
    WineSession session(scratch / "prefix", ready);
    if (!session.error().empty())
        return "error " + session.error() + "\n";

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
    std::map<pid_t, std::string> wines_own = session.processes();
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
    return text + last_facts(wines_own, *guard);
}

// Checks the facts of a round of hidden starts; prints the close times.
void expect_hidden_starts_closed(std::string report, char const* events)
{
    ASSERT_FALSE(report.starts_with("error")) << report;
    std::istringstream lines(report);
    std::string rest;
    int closed = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string verdict, how;
        long long ms = 0;
        fields >> verdict >> how >> ms;
        if (verdict == "closed") {
            ++closed;
            std::printf("sealed wine program started %s closed %lld ms after its start (%s)\n", how.c_str(), ms, events);
        } else if (verdict == "lived" || verdict == "ended") {
            ADD_FAILURE() << "the sealed program " << line;
        } else {
            rest += line + "\n";
        }
    }
    EXPECT_EQ(closed, 4);
    rest = std::regex_replace(rest, std::regex("wine's own [1-9][0-9]* running"), "wine's own running");
    EXPECT_EQ(rest, std::string("launcher running\nother running\nopener running\nresource loader running\nwine's own running\nguard said \n") + events + "\n");
}

// A round of these tests, and what judges its report.
using Round = std::string (*)(fs::path const& scratch, fs::path const& wine, fs::path const& ready, Names const& names);
using Judge = void (*)(std::string report, char const* events);

// Whether wine and the MinGW-built programs are here; the test is skipped where they aren't.
bool wine_is_missing(fs::path const& wine)
{
    return wine.empty() || !fs::exists(windows_sleeper()) || !fs::exists(windows_launcher());
}

// Runs a round in the machine's own namespaces, where the kernel's events are in use.
void with_kernel_events(Round round, Judge judge)
{
    fs::path const wine = find_wine();
    if (wine_is_missing(wine))
        GTEST_SKIP() << "wine, or the MinGW-built test programs, are missing here";
    MachinePortTurn turn;
    if (std::string const why = why_no_guard_with_events(); !why.empty())
        GTEST_SKIP() << why;
    TempDir scratch { "wine-programs" };
    std::string const report = round(scratch.path(), wine, wine_template(), Names {});
    if (report.starts_with("error") && report.find("can't listen on port") != std::string::npos)
        GTEST_SKIP() << "another guard holds the machine's ports: " << report;
    judge(report, "events in use");
}

// Runs a round in a pid namespace of its own, where the guard lists /proc.
void in_own_pid_namespace(Round round, Judge judge)
{
    fs::path const wine = find_wine();
    if (wine_is_missing(wine))
        GTEST_SKIP() << "wine, or the MinGW-built test programs, are missing here";
    test::enter_private_network();
    TempDir scratch { "wine-programs" };
    fs::path const ready = wine_template();
    Names const names;
    std::string const report = run_in_own_pid_namespace(scratch.path(), [&] { return round(scratch.path(), wine, ready, names); });
    judge(report, "listing only");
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
