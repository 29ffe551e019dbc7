// Building the answer to `status` for a full day: 600 stretches on the timeline, 50 sealed and
// 20 work programs, 50 kept events. The value alone, and the value written as the reply text.

#include "core/apps/rules.h"
#include "core/engine/status.h"
#include "core/json/json.h"

#include <benchmark/benchmark.h>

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

void BM_StatusValue(benchmark::State& state)
{
    Engine const engine = full_day();
    for (auto _ : state)
        benchmark::DoNotOptimize(status_reply(engine, 0, k_now, 0));
}
BENCHMARK(BM_StatusValue)->Unit(benchmark::kMicrosecond);

void BM_StatusText(benchmark::State& state)
{
    Engine const engine = full_day();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::write_compact(status_reply(engine, 0, k_now, 0));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusText)->Unit(benchmark::kMicrosecond);

}
}

BENCHMARK_MAIN();
