// The request server over loopback TCP with a stand-in dispatcher that answers every request
// with a status-sized object: round-trip latency (p50, p99) and requests per second on one
// connection and on 16.

#include "core/json/json.h"
#include "guard/request_server.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "round_trips.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dorv;
using namespace std::chrono_literals;

json::Value status_like_snapshot()
{
    auto bank = json::Value::object();
    for (char const* key : { "bankMs", "pocketUsedMs", "opensToday", "workMsToday", "playMsToday", "earnedMsToday", "triesToday", "awayMsToday" })
        bank.set(key, std::uint64_t { 1234567 });
    bank.set("day", "2025-03-01");
    auto sealed = json::Value::array();
    for (int i = 0; i < 10; ++i) {
        auto rule = json::Value::object();
        rule.set("name", "Game " + std::to_string(i));
        rule.set("exes", json::Value::array({ json::Value("game" + std::to_string(i) + ".exe") }));
        sealed.push(std::move(rule));
    }
    auto snapshot = json::Value::object();
    snapshot.set("bank", std::move(bank));
    snapshot.set("sealed", std::move(sealed));
    snapshot.set("level", "firm");
    snapshot.set("lockedNow", false);
    snapshot.set("extensionSeenAt", std::uint64_t { 0 });
    auto data = json::Value::object();
    data.set("snapshot", std::move(snapshot));
    data.set("events", json::Value::array());
    data.set("seq", std::uint64_t { 0 });
    return data;
}

// One server for the whole run, on a port of the system's choosing.
std::uint16_t server_port()
{
    static std::uint16_t const port = [] {
        auto listener = platform::listen_loopback(0);
        if (!listener)
            return std::uint16_t { 0 };
        std::uint16_t const p = listener->port();
        auto shared = std::make_shared<platform::Listener>(std::move(*listener));
        auto const answer = status_like_snapshot();
        RequestHandler handler = [answer](Request const&) { return Reply::success(answer); };
        if (!platform::start_detached_thread(platform::k_worker_stack_bytes,
                [shared, handler] { serve_requests(std::move(*shared), handler); }))
            return std::uint16_t { 0 };
        return p;
    }();
    return port;
}

void BM_StatusRoundTrip(benchmark::State& state) { bench::measure_round_trips(state, server_port()); }
BENCHMARK(BM_StatusRoundTrip)->MinTime(2.0)->UseRealTime();

// Requests per second: each benchmark thread is one client with its own connection, sending a
// request and waiting for its reply, as the tray app does.
void BM_RequestsPerSecond(benchmark::State& state) { bench::measure_requests_per_second(state, server_port()); }
BENCHMARK(BM_RequestsPerSecond)->Threads(1)->Threads(16)->MinTime(2.0)->UseRealTime();

}

BENCHMARK_MAIN();
