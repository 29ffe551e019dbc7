// Cost of one full refresh of the live process table from /proc. Tops the machine up to about
// 500 processes with sleeping children first, and removes them afterwards.

#include "platform/process_table.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int k_target_processes = 500;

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
    }
    return pids;
}

void stop_sleepers(std::vector<pid_t> const& pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

void BM_RefreshAll(benchmark::State& state)
{
    auto table = dorv::platform::make_process_table();
    for (auto _ : state) {
        table->refresh_all();
        benchmark::DoNotOptimize(table->list().size());
    }
    state.counters["processes"] = static_cast<double>(table->list().size());
}
BENCHMARK(BM_RefreshAll)->Unit(benchmark::kMillisecond);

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

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int missing = k_target_processes - count_processes();
    auto sleepers = spawn_sleepers(missing > 0 ? missing : 0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_sleepers(sleepers);
    return 0;
}
