// The Windows guard's `status` round trip (p50, p99, slowest) with no other connection, then
// with 300 idle connections held on its request port: idle clients must not slow a good one.
//
// Starts the dorv-guard.exe beside this program as `run`, on a temporary data folder, and ends
// it afterwards. The port is fixed: run it alone in a network namespace and wine session of
// its own, as bench/win32/status_idle.sh does.
//
//   bench_win32_status_idle.exe [ROUND_TRIPS=2000] [IDLE=300]

#include "bench/win32/bench_guard.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace dorv;
using namespace dorv::bench;

constexpr std::string_view k_status = "{\"type\":\"status\",\"since\":0}\n";

struct Figures {
    double p50 { 0 };
    double p99 { 0 };
    double max { 0 };
};

// Round trips on a fresh connection, after a warm-up; none when an exchange fails.
bool measure(int round_trips, Figures& figures)
{
    auto connected = platform::connect_loopback(k_request_port, std::chrono::seconds(5));
    if (!connected)
        return false;
    platform::Socket socket = std::move(*connected);
    platform::BufferedReader reader(socket.fd());
    std::vector<double> micros;
    std::string line;
    for (int i = -100; i < round_trips; ++i) {
        line.clear();
        auto const start = Clock::now();
        if (!socket.write_all(k_status) || !reader.read_line(line).ok() || !line.starts_with("{\"ok\":true"))
            return false;
        if (i >= 0)
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))]; };
    figures = { at(0.50), at(0.99), micros.back() };
    return true;
}

}

int main(int argc, char** argv)
{
    int const round_trips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    int const idle_count = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    BenchGuard guard;
    if (!guard.start()) {
        std::fprintf(stderr, "bench_win32_status_idle: the guard did not start\n");
        return 1;
    }
    // Past the first watch-loop pass, so both runs answer the same state.
    Sleep(2000);
    Figures none;
    if (!measure(round_trips, none)) {
        std::fprintf(stderr, "bench_win32_status_idle: an exchange failed\n");
        return 1;
    }

    std::vector<platform::Socket> idle;
    for (int i = 0; i < idle_count; ++i) {
        auto connected = platform::connect_loopback(k_request_port, std::chrono::seconds(30));
        if (!connected) {
            std::fprintf(stderr, "bench_win32_status_idle: idle connection %d: %s\n", i, connected.error().c_str());
            return 1;
        }
        idle.push_back(std::move(*connected));
    }
    // Every idle connection taken in (beyond the guard's bound the oldest make room).
    Figures crowded;
    if (!measure(round_trips, crowded)) {
        std::fprintf(stderr, "bench_win32_status_idle: an exchange failed beside the idle connections\n");
        return 1;
    }
    std::printf("status round trip, %d each (us)   p50      p99      max\n", round_trips);
    std::printf("no idle connection          %8.0f %8.0f %8.0f\n", none.p50, none.p99, none.max);
    std::printf("%3d idle connections held   %8.0f %8.0f %8.0f\n", idle_count, crowded.p50, crowded.p99, crowded.max);
    std::printf("p99 ratio                   %8.2f\n", crowded.p99 / none.p99);
    return 0;
}
