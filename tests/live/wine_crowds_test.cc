// The built dorv-guard beside crowds of programs named like wine's loader that cost the guard what
// a process can make them cost: ones whose first argument is a Windows path of some 32,700 UTF-16
// units (folders of 250 CJK characters down to an ordinary name: a path no program can be opened
// by), and ones that keep 1,000 shared views of a file named x.exe (which names none of them).
// Status, report and apps are answered at once and a sealed program started meanwhile is closed
// at the next pass, both ways the guard watches (crowd_runs.h). 300 and 100 of them here, as a
// test machine affords; DORV_LIVE_CROWDS=full runs the 2,000 and 800 the guard is measured
// beside (bench/rest.sh measures its CPU and memory at rest beside them).

#include "tests/live/crowd_runs.h"

#include <poll.h>

namespace dorv::live {
namespace {

int crowd_size(int here, int full)
{
    char const* set = std::getenv("DORV_LIVE_CROWDS");
    return set != nullptr && std::string_view(set) == "full" ? full : here;
}

int const k_long_pathed = crowd_size(300, 2000);
int const k_viewers = crowd_size(100, 800);

// "C:" and 130 folders of 250 CJK characters (as many UTF-16 units each, three bytes each in
// UTF-8) down to game.exe: 32,641 units.
std::string long_path()
{
    std::string folder = "\\";
    for (int i = 0; i < 250; ++i)
        folder += "\xE6\xB8\xB8";
    std::string path = "C:";
    for (int i = 0; i < 130; ++i)
        path += folder;
    return path + "\\game.exe";
}

std::string run_beside_long_paths(fs::path const& scratch, std::string const& sealed)
{
    fs::path const loader = scratch / "wine";
    fs::copy_file(fs::path(DORV_BIN_DIR) / "idle_program", loader);
    Crowd crowd("long-pathed");
    std::string const path = long_path();
    for (int i = 0; i < k_long_pathed; ++i)
        crowd.start(loader.string(), { loader.string(), path });
    return run_beside(crowd, scratch, sealed);
}

// Waits (bounded) until `count` lines "ready" came through `fd`.
bool all_ready(int fd, int count)
{
    auto const deadline = Clock::now() + 6 * k_patience;
    std::string said;
    while (Clock::now() < deadline && static_cast<int>(std::count(said.begin(), said.end(), '\n')) < count) {
        pollfd ready { fd, POLLIN, 0 };
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t const n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    return static_cast<int>(std::count(said.begin(), said.end(), '\n')) >= count;
}

std::string run_beside_views(fs::path const& scratch, std::string const& sealed)
{
    fs::path const viewed = scratch / "x.exe";
    test::write_text(viewed, std::string(65536, 'x'));
    fs::path const loader = scratch / "wine";
    fs::copy_file(fs::path(DORV_BIN_DIR) / "mapping_program", loader);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return "error pipe\n";
    Crowd crowd("viewing");
    for (int i = 0; i < k_viewers; ++i)
        crowd.start(loader.string(), { loader.string(), "--views=1000", viewed.string() }, ready[1]);
    close(ready[1]);
    bool const mapped = all_ready(ready[0], k_viewers);
    close(ready[0]);
    if (!mapped)
        return "error the viewing programs did not map their views\n";
    return run_beside(crowd, scratch, sealed);
}

TEST(WineCrowds, LongPathsCostTheGuardNoMoreThanOrdinaryOnesWhileTheKernelsEventsAreInUse)
{
    run_with_kernel_events("sealed", run_beside_long_paths, judge_crowd_run("long-pathed running " + std::to_string(k_long_pathed) + "\n"));
}

TEST(WineCrowds, LongPathsCostTheGuardNoMoreThanOrdinaryOnesInAPidNamespaceOfItsOwn)
{
    run_in_own_pid_namespace("sealed", run_beside_long_paths, judge_crowd_run("long-pathed running " + std::to_string(k_long_pathed) + "\n"));
}

TEST(WineCrowds, ManyViewsCostTheGuardNoMoreThanOrdinaryProcessesWhileTheKernelsEventsAreInUse)
{
    run_with_kernel_events("sealed", run_beside_views, judge_crowd_run("viewing running " + std::to_string(k_viewers) + "\n"));
}

TEST(WineCrowds, ManyViewsCostTheGuardNoMoreThanOrdinaryProcessesInAPidNamespaceOfItsOwn)
{
    run_in_own_pid_namespace("sealed", run_beside_views, judge_crowd_run("viewing running " + std::to_string(k_viewers) + "\n"));
}

}
}
