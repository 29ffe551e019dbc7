// The Windows guard under the loads a hostile local user can make, timed as a new client sees
// them, with the guard's and the wineserver's share of a core and the guard's memory:
//   1. at rest;
//   2. 50,000 empty lines pipelined on one connection (each a bad request with its reply);
//   3. a new client 1 s after a burst of 300 idle connections;
//   4. a new extension client beside 600 bad ones (idle, dripping, pipelining, reconnecting);
//   5. 256 clients that pipeline `status` and never read, with a status answer larger than
//      the socket buffers: the first new client, the CPU while they sit, more new clients.
//
// Starts the dorv-guard.exe beside this program as `run`, on a temporary data folder, and ends
// it afterwards. The ports are fixed: run it alone in a network namespace and wine session of
// its own, as bench/win32/hostile_load.sh does.
//
//   bench_win32_hostile_load.exe [PIPELINERS=256] [SIT_SECONDS=10]

#include "bench/win32/bench_guard.h"
#include "guard/extension_endpoint.h"
#include "platform/buffered_reader.h"
#include "tests/support/large_setup.h"
#include "tests/support/win32/windows_support.h"

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dorv;
using namespace dorv::bench;
using win32_test::thread_count;

constexpr std::string_view k_status = "{\"type\":\"status\",\"since\":0}\n";

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// One exchange on a fresh connection to `port`, from the connect to the first line of the
// answer, which must begin with `expected`; a negative time when it failed.
double new_client_ms(std::uint16_t port, std::string_view request, std::string_view expected)
{
    auto const start = Clock::now();
    auto connected = platform::connect_loopback(port, std::chrono::seconds(30));
    if (!connected)
        return -1;
    platform::BufferedReader reader(connected->fd());
    reader.set_deadline(Clock::now() + std::chrono::seconds(60));
    std::string line;
    if (!connected->write_all(request) || !reader.read_line(line).ok() || !line.starts_with(expected))
        return -1;
    return ms_since(start);
}

double new_client_ms() { return new_client_ms(k_request_port, k_status, "{\"ok\":"); }

// Empty lines pipelined on one connection, written on a thread of their own while the
// replies are read; the time until the last reply.
double pipelined_empty_lines_ms(int count)
{
    auto connected = platform::connect_loopback(k_request_port, std::chrono::seconds(30));
    if (!connected)
        return -1;
    platform::Socket socket = std::move(*connected);
    std::string const lines(static_cast<std::size_t>(count), '\n');
    auto const start = Clock::now();
    std::thread writer([&] { (void)socket.write_all(lines); });
    platform::BufferedReader reader(socket.fd());
    reader.set_deadline(Clock::now() + std::chrono::seconds(120));
    std::string line;
    int answered = 0;
    for (; answered < count; ++answered) {
        line.clear();
        if (!reader.read_line(line).ok())
            break;
    }
    double const took = ms_since(start);
    writer.join();
    return answered == count ? took : -1;
}

std::vector<platform::Socket> idle_connections(int count)
{
    std::vector<platform::Socket> sockets;
    for (int i = 0; i < count; ++i) {
        auto connected = platform::connect_loopback(k_request_port, std::chrono::seconds(30));
        if (connected)
            sockets.push_back(std::move(*connected));
    }
    return sockets;
}

// Clients with small receive buffers that send `status` 100 times and never read; returned
// once each has been answered in part (the guard is then stuck writing to every one).
std::vector<platform::Socket> pipeliners(int count)
{
    std::string pipelined;
    for (int i = 0; i < 100; ++i)
        pipelined += k_status;
    std::vector<platform::Socket> sockets;
    for (int i = 0; i < count; ++i) {
        platform::Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        int const small = 4096;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char const*>(&small), sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(k_request_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0
            || ::send(socket.fd(), pipelined.data(), static_cast<int>(pipelined.size()), 0) != static_cast<int>(pipelined.size()))
            continue;
        sockets.push_back(std::move(socket));
    }
    auto const deadline = Clock::now() + std::chrono::seconds(120);
    for (auto const& socket : sockets) {
        WSAPOLLFD p { socket.fd(), POLLRDNORM, 0 };
        while (WSAPoll(&p, 1, 100) <= 0 && Clock::now() < deadline) { }
    }
    return sockets;
}

// How long the bad clients' threads pause between rounds.
constexpr DWORD k_round_ms = 100;

std::string extension_post(std::string_view body)
{
    return "POST /link HTTP/1.1\r\nOrigin: " + std::string(k_default_extension_origin) + "\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Bad clients of the extension port, each kind on a thread of its own, a new one in place of
// every one the guard closes: idle, dripping a request a byte at a time, pipelining requests
// without reading, and connecting and closing again at once.
class MixedBadClients {
public:
    explicit MixedBadClients(int per_kind)
    {
        for (int kind = 0; kind < 4; ++kind)
            m_threads.emplace_back([this, kind, per_kind] { run(kind, per_kind); });
    }
    ~MixedBadClients()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    enum { Idle, Dripping, Pipelining, Reconnecting };

    void run(int kind, int count)
    {
        std::string const request = extension_post(R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"2025-01-01"})");
        std::string const pipelined = request + request + request;
        std::vector<platform::Socket> sockets(static_cast<std::size_t>(count));
        std::vector<std::size_t> sent(sockets.size(), 0);
        while (!m_stop) {
            for (std::size_t i = 0; i < sockets.size() && !m_stop; ++i) {
                auto& socket = sockets[i];
                if (kind == Reconnecting)
                    socket.close();
                if (socket.is_open()) {
                    WSAPOLLFD p { socket.fd(), POLLRDNORM, 0 };
                    bool const ended = WSAPoll(&p, 1, 0) > 0;
                    if (!ended && kind == Dripping && ::send(socket.fd(), &request[sent[i]++ % request.size()], 1, 0) == 1)
                        continue;
                    if (!ended && kind != Dripping)
                        continue;
                    socket.close();
                }
                auto connected = platform::connect_loopback(k_extension_port, std::chrono::seconds(5));
                if (!connected)
                    continue;
                socket = std::move(*connected);
                sent[i] = 0;
                if (kind == Pipelining)
                    ::send(socket.fd(), pipelined.data(), static_cast<int>(pipelined.size()), 0);
            }
            Sleep(kind == Reconnecting ? 0 : k_round_ms);
        }
    }

    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

// A fresh extension client's `addSite`, from its connect to its response.
double new_extension_client_ms()
{
    return new_client_ms(k_extension_port, extension_post(R"({"type":"addSite","list":"work","site":"docs.example"})"),
        "HTTP/1.1 200");
}

void print_load(char const* what, LinuxProcess const& guard, std::optional<LinuxProcess> const& server, DWORD guard_pid,
    int seconds)
{
    double const server_before = server ? server->cpu_seconds() : 0;
    auto const start = Clock::now();
    double const guard_cpu = cpu_percent(guard, [&] { Sleep(static_cast<DWORD>(seconds) * 1000); });
    double const server_cpu
        = server ? (server->cpu_seconds() - server_before) / std::chrono::duration<double>(Clock::now() - start).count() * 100 : -1;
    std::printf("%-46s guard %6.1f %% CPU, wineserver %6.1f %% CPU; guard %6.1f MiB, %zu threads\n", what, guard_cpu,
        server_cpu, guard.resident_mib(), thread_count(guard_pid));
    std::fflush(stdout);
}

void print_ms(char const* what, double ms)
{
    std::printf("%-46s %8.0f ms\n", what, ms);
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    int const pipeliner_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    int const sit_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    BenchGuard guard;
    if (!guard.start()) {
        std::fprintf(stderr, "bench_win32_hostile_load: the guard did not start\n");
        return 1;
    }
    DWORD const guard_pid = guard.pid();
    auto const guard_process = LinuxProcess::find("dorv-guard.exe");
    auto const server = LinuxProcess::find("wineserver");
    if (!guard_process) {
        std::fprintf(stderr, "bench_win32_hostile_load: the guard's Linux process was not found\n");
        return 1;
    }
    Sleep(2000); // past the first watch-loop pass
    print_load("at rest", *guard_process, server, guard_pid, 3);

    print_ms("50,000 pipelined empty lines, all answered", pipelined_empty_lines_ms(50000));

    {
        auto idle = idle_connections(300);
        Sleep(1000);
        print_ms("new client 1 s after 300 idle connections", new_client_ms());
        print_load("300 idle connections held", *guard_process, server, guard_pid, 3);
    }
    Sleep(2000);

    {
        MixedBadClients bad(150);
        Sleep(3000);
        std::vector<double> waits;
        for (int i = 0; i < 20; ++i) {
            waits.push_back(new_extension_client_ms());
            Sleep(250);
        }
        std::sort(waits.begin(), waits.end());
        std::printf("%-46s %8.0f ms median, %.0f ms worst (%d failed)\n", "new 47914 client beside 600 mixed bad clients",
            waits[waits.size() / 2], waits.back(), static_cast<int>(std::count_if(waits.begin(), waits.end(), [](double w) { return w < 0; })));
        print_load("600 mixed bad clients on 47914", *guard_process, server, guard_pid, 3);
    }
    Sleep(3000);

    if (new_client_ms(k_request_port, test::large_setup_request() + "\n", "{\"ok\":true") < 0) {
        std::fprintf(stderr, "bench_win32_hostile_load: the large setup failed\n");
        return 1;
    }
    auto const start = Clock::now();
    auto held = pipeliners(pipeliner_count);
    char what[64];
    std::snprintf(what, sizeof what, "%d pipeliners connected, answered in part", static_cast<int>(held.size()));
    print_ms(what, ms_since(start));
    print_ms("first new client beside them", new_client_ms());
    std::snprintf(what, sizeof what, "%d pipeliners that never read, sitting", static_cast<int>(held.size()));
    print_load(what, *guard_process, server, guard_pid, sit_seconds);
    std::vector<double> waits;
    for (int i = 0; i < 5; ++i)
        waits.push_back(new_client_ms());
    std::sort(waits.begin(), waits.end());
    std::printf("%-46s %8.0f ms median, %.0f ms worst\n", "5 more new clients beside them", waits[2], waits.back());
    return 0;
}
