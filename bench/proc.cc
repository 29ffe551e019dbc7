// The guard's cost at rest beside many sleeping processes: the process table's refresh (with
// the kernel's process events, and with the exe-link comparison used without them), a whole
// watch-loop pass, and two floors of a /proc watcher: listing /proc alone, and listing it and
// reading each exe link once. All are measured on the same set of processes.
//
//   bench_proc [--processes=N] [benchmark flags]
//   bench_proc --floor-loop=SECONDS [--links=1]   (a floor once a second, for bench/rest.sh:
//                                                  listing alone, or with the exe links)
//
// Tops the machine up to about N processes (default 1000, at most 20000) with sleeping
// children first, and removes them afterwards. Compare CPU times: the refresh against the floor.

#include "core/apps/rules.h"
#include "guard/guard.h"
#include "guard/watch_loop.h"
#include "platform/clock.h"
#include "platform/linux/proc_files.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int k_default_processes = 1000;
constexpr int k_max_processes = 20000;

int count_processes()
{
    int count = 0;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                ++count;
        }
        closedir(dir);
    }
    return count;
}

std::vector<pid_t> spawn_sleepers(int n)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        // The write end closes on exec: end of file on the read end means the child is sleep.
        int exec_done[2];
        if (pipe2(exec_done, O_CLOEXEC) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            // Gone with us even if the benchmark dies halfway.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(exec_done[1]);
        if (pid > 0) {
            char byte;
            while (read(exec_done[0], &byte, 1) < 0 && errno == EINTR) { }
            pids.push_back(pid);
        }
        close(exec_done[0]);
        if (pid < 0)
            break;
    }
    return pids;
}

void stop_sleepers(std::vector<pid_t> const& pids)
{
    for (pid_t pid : pids) {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
    for (pid_t pid : pids) {
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
}

// A floor: list /proc (and with `links` read every process's exe link), keeping nothing.
// Returns the number of processes seen, or -1 without /proc.
int floor_pass(int proc_fd, bool links = true)
{
    DIR* dir = opendir("/proc");
    if (dir == nullptr)
        return -1;
    int seen = 0;
    while (dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        std::uint32_t pid = 0;
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || ptr != name.data() + name.size())
            continue;
        ++seen;
        if (!links)
            continue;
        char link[24];
        auto end = std::to_chars(link, link + 12, pid).ptr;
        std::memcpy(end, "/exe", 5);
        char target[4096];
        benchmark::DoNotOptimize(readlinkat(proc_fd, link, target, sizeof target));
    }
    closedir(dir);
    return seen;
}

void floor(benchmark::State& state, bool links)
{
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int seen = 0;
    for (auto _ : state) {
        seen = floor_pass(proc_fd, links);
        if (seen < 0) {
            state.SkipWithError("no /proc");
            break;
        }
    }
    close(proc_fd);
    state.counters["processes"] = static_cast<double>(seen);
}

void BM_Floor(benchmark::State& state) { floor(state, true); }
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void BM_ListOnly(benchmark::State& state) { floor(state, false); }
BENCHMARK(BM_ListOnly)->Unit(benchmark::kMillisecond);

void refresh(benchmark::State& state, dorv::platform::proc::KernelEvents events)
{
    auto table = dorv::platform::proc::make_proc_table(events);
    table->refresh_all(); // the first pass reads everything; the loop measures the passes after
    for (auto _ : state)
        table->refresh_all();
    state.counters["processes"] = static_cast<double>(table->list().size());
}

void BM_RefreshAll(benchmark::State& state) { refresh(state, dorv::platform::proc::KernelEvents::Use); }
BENCHMARK(BM_RefreshAll)->Unit(benchmark::kMillisecond);

void BM_RefreshAllWithoutEvents(benchmark::State& state) { refresh(state, dorv::platform::proc::KernelEvents::Ignore); }
BENCHMARK(BM_RefreshAllWithoutEvents)->Unit(benchmark::kMillisecond);

// A full read of every process, as a pass did before the table kept what it had seen.
void BM_FirstRefresh(benchmark::State& state)
{
    for (auto _ : state) {
        auto table = dorv::platform::proc::make_proc_table(dorv::platform::proc::KernelEvents::Ignore);
        table->refresh_all();
        benchmark::DoNotOptimize(table.get());
    }
}
BENCHMARK(BM_FirstRefresh)->Unit(benchmark::kMillisecond);

void BM_RefreshOne(benchmark::State& state)
{
    auto table = dorv::platform::make_process_table();
    table->refresh_all();
    auto self = static_cast<std::uint32_t>(getpid());
    for (auto _ : state) {
        table->refresh_one(self);
        benchmark::DoNotOptimize(table->find(self));
    }
}
BENCHMARK(BM_RefreshOne)->Unit(benchmark::kMicrosecond);

// A whole watch-loop pass at rest: refresh, snapshot, the engine's pass over 50 rules, no
// program to close; every tenth pass saves.
void BM_WatchPass(benchmark::State& state)
{
    namespace fs = std::filesystem;
    fs::path data = fs::temp_directory_path() / ("dorv-bench-proc-" + std::to_string(getpid()));
    fs::create_directories(data);
    dorv::Guard guard;
    guard.processes = dorv::platform::make_process_table();
    guard.clock = &dorv::platform::system_clock();
    guard.closer = &dorv::platform::system_process_closer();
    guard.data_dir = data;
    auto& saved = guard.engine.saved;
    saved.browsers_sealed = true;
    saved.bank.bank_ms = 3600000;
    for (int i = 0; i < 40; ++i)
        saved.sealed.push_back(dorv::app_rule("Sealed " + std::to_string(i), { "sealed-bench-" + std::to_string(i) + ".exe" }));
    for (int i = 0; i < 10; ++i)
        saved.work.push_back(dorv::app_rule("Work " + std::to_string(i), { "work-bench-" + std::to_string(i) + ".exe" }));
    dorv::u32 counter = 0;
    dorv::watch_pass(guard, counter);
    for (auto _ : state)
        benchmark::DoNotOptimize(dorv::watch_pass(guard, counter));
    fs::remove_all(data);
}
BENCHMARK(BM_WatchPass)->Unit(benchmark::kMillisecond);

// A floor as a watcher would run it: once a second for `seconds`; prints its CPU time per
// second of running. bench/rest.sh runs these beside the real guard.
int floor_loop(int seconds, bool links)
{
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    timespec start {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    int seen = 0;
    for (int i = 0; i < seconds; ++i) {
        seen = floor_pass(proc_fd, links);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    timespec end {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    close(proc_fd);
    double const cpu_ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("%s: %.3f ms of CPU per second over %d s, %d processes\n", links ? "list + exe links" : "list only",
        cpu_ms / seconds, seconds, seen);
    return seen < 0 ? 1 : 0;
}

// Takes "--processes=N" and "--floor-loop=S" out of the arguments.
int take_flag(int& argc, char** argv, std::string_view flag, int fallback)
{
    int value = fallback;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with(flag)) {
            value = std::atoi(argv[i] + flag.size());
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

}

int main(int argc, char** argv)
{
    int const wanted = std::clamp(take_flag(argc, argv, "--processes=", k_default_processes), 0, k_max_processes);
    int const floor_seconds = std::clamp(take_flag(argc, argv, "--floor-loop=", 0), 0, 3600);
    bool const links = take_flag(argc, argv, "--links=", 0) != 0;
    if (floor_seconds > 0)
        return floor_loop(floor_seconds, links);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int missing = wanted - count_processes();
    auto sleepers = spawn_sleepers(missing > 0 ? missing : 0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_sleepers(sleepers);
    return 0;
}
