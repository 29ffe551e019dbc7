#pragma once

// What the live tests of Windows programs under wine share: the wine that runs them (a prefix and
// wineserver of the test's own, a copy of a ready one), the MinGW-built programs, the guard
// started on a sealed program, and the rounds run twice: in the machine's own namespaces, where
// the kernel's process events are in use (the guard's ports are then the machine's: waited for
// while another guard holds them, skipped after a minute), and in a pid namespace of its own,
// where the guard only lists /proc.

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/live/guard_runs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

namespace dorv::live {

// How long the sealed program may live once started: a loaded two-core machine's bound on what
// is a wine start and two passes of a second (the figures go to the test's output).
inline constexpr auto k_close_budget = 15s;

inline fs::path windows_sleeper() { return fs::path(DORV_BIN_DIR) / "wine_sleeper.exe"; }
inline fs::path windows_launcher() { return fs::path(DORV_BIN_DIR) / "wine_launcher.exe"; }

// A path as wine's Z: drive shows it.
inline std::string windows_path(fs::path const& path)
{
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// `wine` on the PATH; empty when it isn't installed.
inline fs::path find_wine()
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
inline fs::path wine_template()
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
// The processes whose environment holds the entry `entry` ("NAME=value"), by id.
inline std::vector<pid_t> processes_with(std::string const& entry)
{
    std::vector<pid_t> found;
    for (auto const& folder : fs::directory_iterator("/proc")) {
        std::string const name = folder.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (('\0' + read_text(folder.path() / "environ")).find('\0' + entry + '\0') != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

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
        std::map<pid_t, std::string> found;
        for (pid_t const pid : processes_with("WINEPREFIX=" + m_prefix.string())) {
            std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
            if (!comm.empty())
                comm.pop_back();
            if (comm != "explorer.exe" && comm != "winemenubuilder")
                found[pid] = std::move(comm);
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

// The guard on a fresh state in `scratch` with the programs `sealed` sealed and the browsers
// left alone, once it listens; nothing when it ended first (its error).
inline std::unique_ptr<ChildProcess> start_guard_sealing(fs::path const& scratch, std::vector<AppRule> sealed, std::string& error)
{
    Saved saved;
    saved.browsers_sealed = true;
    saved.sealed = std::move(sealed);
    fs::create_directories(scratch / "data");
    test::write_text(scratch / "data" / "guard.json", write_saved(saved));
    return start_guard(scratch / "data", scratch / "guard", error);
}

// The stage of a round: the guard with `sealed` sealed, then a wine session in `scratch`; or
// the error that stopped either.
struct WineStage {
    std::unique_ptr<ChildProcess> guard;
    std::unique_ptr<WineSession> session;
    std::string error;

    WineStage(fs::path const& scratch, fs::path const& ready, std::vector<AppRule> sealed)
    {
        guard = start_guard_sealing(scratch, std::move(sealed), error);
        if (!guard)
            return;
        session = std::make_unique<WineSession>(scratch / "prefix", ready);
        error = session->error();
    }
};

// The facts that end a round: whether wine's own processes run on, what the guard said and how
// it watched.
inline std::string last_facts(std::map<pid_t, std::string> const& wines_own, ChildProcess& guard)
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

// The starts a round's report tells of, one a line ("closed HOW MS", or "lived HOW" or "ended
// HOW ...": the sealed program ran on, or ended otherwise): prints the close times and fails
// the test for each start that was not closed. Returns how many were; the other lines are left
// in `rest`, with the count of wine's own processes taken out.
inline int judge_starts(std::string const& report, char const* events, std::string& rest)
{
    std::istringstream lines(report);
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
            ADD_FAILURE() << "the sealed program " << line << " (" << events << ")";
        } else {
            rest += line + "\n";
        }
    }
    rest = std::regex_replace(rest, std::regex("wine's own [1-9][0-9]* running"), "wine's own running");
    return closed;
}

// A round of these tests, and what judges its report.
using Round = std::string (*)(fs::path const& scratch, fs::path const& wine, fs::path const& ready, Names const& names);
using Judge = void (*)(std::string report, char const* events);

// Whether wine and the MinGW-built programs are here; the test is skipped where they aren't.
inline bool wine_is_missing(fs::path const& wine)
{
    return wine.empty() || !fs::exists(windows_sleeper()) || !fs::exists(windows_launcher());
}

// Runs a round in the machine's own namespaces, where the kernel's events are in use.
inline void with_kernel_events(Round round, Judge judge)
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
inline void in_own_pid_namespace(Round round, Judge judge)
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

}
