// Writing the answer to `status` for a full day: 600 stretches on the timeline, 50 sealed and
// 20 work programs, 50 kept events.
// Then the answer for the largest state a user can build (some 3.6 MB), built and written, and
// a whole round trip to a request server on that state beside a server that only sends the
// same bytes.

#include "paired.h"
#include "round_trips.h"
#include "core/apps/rules.h"
#include "core/engine/status.h"
#include "core/json/json.h"
#include "core/model/request.h"
#include "guard/dispatcher.h"
#include "guard/guard.h"
#include "guard/request_server.h"
#include "platform/thread.h"
#include "tests/support/large_state.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace dorv {
namespace {

constexpr u64 k_now = 1714550400000;

Engine full_day()
{
    Engine engine = new_engine(Saved {});
    Saved& s = engine.saved;
    s.bank.day = "2024-05-01";
    s.bank.bank_ms = 3600000;
    for (int i = 0; i < 50; ++i)
        s.sealed.push_back(app_rule("Sealed program " + std::to_string(i), { "sealed" + std::to_string(i) + ".exe" }));
    for (int i = 0; i < 20; ++i)
        s.work.push_back(app_rule("Work program " + std::to_string(i), { "work" + std::to_string(i) + ".exe" }));
    for (int i = 0; i < 600; ++i) {
        u64 from = k_now - 86400000 + static_cast<u64>(i) * 60000;
        s.today_log.push_back(Stretch { from, from + 45000, i % 3 == 0 ? List::Sealed : List::Work, "Work program " + std::to_string(i % 20) });
    }
    for (u64 seq = 1; seq <= 50; ++seq)
        engine.event_log.emplace_back(seq, Event { EventType::Sealed, "Sealed program " + std::to_string(seq % 50), 0 });
    engine.next_seq = 51;
    return engine;
}

void BM_StatusText(benchmark::State& state)
{
    Engine const engine = full_day();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = status_reply_text(engine, 0, k_now, 0);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusText)->Unit(benchmark::kMicrosecond);

// The reply line as the request server makes it for the largest state, in the memory of the
// last one as the guard does.
void BM_LargestStatusReplyLine(benchmark::State& state)
{
    Engine const engine = test::large_engine(k_now);
    std::string line;
    for (auto _ : state) {
        Reply reply = Reply::success_written(
            [&](std::string buffer) { return status_reply_text(engine, 0, k_now, 0, std::move(buffer)); }, std::move(line));
        line = std::move(*reply.text);
        line += '\n';
        benchmark::DoNotOptimize(line);
    }
    state.counters["bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_LargestStatusReplyLine)->Unit(benchmark::kMillisecond);

// A clock that stands still, so every answer is the same text.
class StillClock : public platform::Clock {
public:
    std::uint64_t now_ms() const override { return k_now; }
    std::uint16_t minute_of_week() const override { return 600; }
    std::uint64_t boot_time_secs() const override { return 1714500000; }
    std::uint64_t since_boot_ms() const override { return 50400000; }
    std::string local_date(std::uint64_t) const override { return "2024-05-01"; }
};

// The guard's request server on the largest state, on a port of the system's choosing.
std::uint16_t large_guard_port()
{
    static std::uint16_t const port = [] {
        static StillClock clock;
        auto guard = std::make_shared<Guard>();
        guard->clock = &clock;
        guard->engine = test::large_engine(k_now);
        auto listener = platform::listen_loopback(0);
        if (!listener)
            return std::uint16_t { 0 };
        std::uint16_t const p = listener->port();
        auto shared = std::make_shared<platform::Listener>(std::move(*listener));
        RequestHandler handler = [guard](Request const& request) { return handle_request(*guard, request); };
        if (!platform::start_detached_thread(platform::k_worker_stack_bytes,
                [shared, handler] { serve_requests(std::move(*shared), handler); }))
            return std::uint16_t { 0 };
        return p;
    }();
    return port;
}

// One `status` round trip to the guard on the largest state, beside one to a server that sends
// the same reply bytes ready-made.
void BM_LargestStatusBesideCanned(benchmark::State& state)
{
    bench::Connection guard;
    if (!guard.open(state, large_guard_port()) || !guard.round_trip(state))
        return;
    bench::Connection canned;
    if (!canned.open(state, bench::start_canned_server(guard.line)))
        return;
    std::string const answer = guard.line;
    bench::Paired paired;
    for (auto _ : state) {
        if (!paired.run(state, [&] { return guard.round_trip(state); }, [&] { return canned.round_trip(state); }))
            break;
        if (guard.line != answer) {
            state.SkipWithError("the guard's answer changed");
            break;
        }
    }
    paired.report(state);
    state.counters["reply_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_LargestStatusBesideCanned)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}
}

BENCHMARK_MAIN();
