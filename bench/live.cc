// The real dorv-guard, started by this program as `dorv-guard run` in a network namespace of
// its own with a temporary data folder: `status` round trips over loopback TCP (p50, p99) and
// requests per second on one connection and on 16.
//
// The guard is the dorv-guard next to this program, or the one named by DORV_GUARD. Needs
// CAP_SYS_ADMIN for the namespace (the fixed ports are then ours alone).

#include "guard/request_server.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "round_trips.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace dorv;
using namespace std::chrono_literals;

constexpr std::uint16_t k_port = 47913;

// A network namespace with only the loopback interface, brought up, for this thread and all
// that it starts afterwards (the guard child and the benchmark threads).
bool enter_private_network()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "bench_live: unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
        return false;
    }
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req {};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (up) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    if (!up)
        std::fprintf(stderr, "bench_live: cannot bring lo up: %s\n", std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return up;
}

fs::path guard_program()
{
    if (char const* named = std::getenv("DORV_GUARD"))
        return named;
    return fs::read_symlink("/proc/self/exe").parent_path() / "dorv-guard";
}

// `dorv-guard run` on a fresh data folder; killed and cleaned up with the object.
class GuardProcess {
public:
    bool start()
    {
        std::string pattern = "/tmp/dorv-bench-live-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_dir = pattern;
        std::string const data = "DORV_DATA_DIR=" + (m_dir / "data").string();
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "DORV_DATA_DIR=", 14) != 0)
                envp.push_back(*e);
        }
        envp.push_back(const_cast<char*>(data.c_str()));
        envp.push_back(nullptr);
        std::string const program = guard_program().string();
        std::string run = "run";
        char* argv[] = { const_cast<char*>(program.c_str()), run.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int const spawned = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            std::fprintf(stderr, "bench_live: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
            m_pid = -1;
            return false;
        }
        // Ready once it answers a status that shows the watch loop's first pass (the browser
        // rules sealed), so every measured answer has the same size.
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto connected = platform::connect_loopback(k_port, 1s)) {
                platform::BufferedReader reader(connected->fd());
                std::string line;
                if (connected->write_all(bench::k_status_request) && reader.read_line(line).ok()
                    && line.find("\"sealed\":[]") == std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::fprintf(stderr, "bench_live: dorv-guard does not answer on port %u\n", k_port);
        return false;
    }

    ~GuardProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(m_dir, ignored);
        }
    }

private:
    pid_t m_pid { -1 };
    fs::path m_dir;
};

// One client as the tray app is: one connection, a request, wait for its reply, again.
void BM_LiveStatusRoundTrip(benchmark::State& state) { bench::measure_round_trips(state, k_port); }
BENCHMARK(BM_LiveStatusRoundTrip)->MinTime(3.0)->UseRealTime();

// The same while another local program holds 2,000 idle connections to the guard (of which
// the guard keeps only its bound open, closing the longest idle to admit each new one).
constexpr std::size_t k_idle_connections = 2000;

std::vector<platform::Socket> open_idle_connections(benchmark::State& state)
{
    std::vector<platform::Socket> idle;
    idle.reserve(k_idle_connections);
    // Keep pace with the guard: the connection made a bound and a margin ago must be closed
    // before the next, or the listen queue overflows into one-second connect retries.
    std::size_t const lead = k_max_request_connections + 64;
    for (std::size_t i = 0; i < k_idle_connections; ++i) {
        if (i >= lead) {
            pollfd p { idle[i - lead].fd(), POLLIN, 0 };
            if (::poll(&p, 1, 30000) <= 0) {
                state.SkipWithError("the guard keeps every idle connection open");
                return idle;
            }
        }
        auto connected = platform::connect_loopback(k_port, 30s);
        if (!connected) {
            state.SkipWithError(connected.error().c_str());
            return idle;
        }
        idle.push_back(std::move(*connected));
    }
    return idle;
}

void BM_LiveStatusRoundTripWhileIdleConnectionsAreHeld(benchmark::State& state)
{
    // Opened once for all the runs of this benchmark, and held until the program ends.
    static std::vector<platform::Socket> const idle = open_idle_connections(state);
    if (idle.size() != k_idle_connections) {
        state.SkipWithError("the idle connections could not all be made");
        return;
    }
    bench::measure_round_trips(state, k_port);
    state.counters["idle_connections"] = static_cast<double>(idle.size());
}
BENCHMARK(BM_LiveStatusRoundTripWhileIdleConnectionsAreHeld)->MinTime(3.0)->UseRealTime();

void BM_LiveRequestsPerSecond(benchmark::State& state) { bench::measure_requests_per_second(state, k_port); }
BENCHMARK(BM_LiveRequestsPerSecond)->Threads(1)->Threads(16)->MinTime(3.0)->UseRealTime();

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!enter_private_network())
        return 1;
    // Room for the idle connections this program holds.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    platform::ignore_sigpipe();
    GuardProcess guard;
    if (!guard.start())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
