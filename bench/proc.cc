// The guard's cost at rest beside many sleeping processes: the process table's refresh (with
// the kernel's process events, and with the exe-link comparison used without them), a whole
// watch-loop pass, and the floor any /proc watcher pays: listing /proc and reading each exe
// link once. All are measured on the same set of processes.
//
//   bench_proc [--processes=N] [benchmark flags]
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

#include <cerrno>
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

// The floor: list /proc and read every process's exe link, keeping nothing.
void BM_Floor(benchmark::State& state)
{
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t seen = 0;
    for (auto _ : state) {
        seen = 0;
        DIR* dir = opendir("/proc");
        if (dir == nullptr) {
            state.SkipWithError("no /proc");
            break;
        }
        while (dirent* entry = readdir(dir)) {
            std::string_view name(entry->d_name);
            std::uint32_t pid = 0;
            auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec != std::errc() || ptr != name.data() + name.size())
                continue;
            char link[24];
            auto end = std::to_chars(link, link + 12, pid).ptr;
            std::memcpy(end, "/exe", 5);
            char target[4096];
            benchmark::DoNotOptimize(readlinkat(proc_fd, link, target, sizeof target));
            ++seen;
        }
        closedir(dir);
    }
    close(proc_fd);
    state.counters["processes"] = static_cast<double>(seen);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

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

// Takes "--processes=N" out of the arguments.
int wanted_processes(int& argc, char** argv)
{
    int wanted = k_default_processes;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with("--processes=")) {
            wanted = std::atoi(argv[i] + std::strlen("--processes="));
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return std::clamp(wanted, 0, k_max_processes);
}

}

int main(int argc, char** argv)
{
    int wanted = wanted_processes(argc, argv);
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
