// One watch-loop pass (the engine's pure part): 1,000 processes and 50 rules, and a crowded
// machine with 5,000 processes and 500 sealed programs.

#include "core/apps/rules.h"
#include "core/engine/tick.h"

#include <benchmark/benchmark.h>

namespace dorv {
namespace {

struct World {
    Engine engine = new_engine(Saved {});
    ProcessSnapshot processes;
    ClockReading clock;
};

// `sealed` sealed rules (at least 20) and 10 work rules over `count` processes (at least 40).
World make_world(u32 count, int sealed)
{
    World w;
    Saved& s = w.engine.saved;
    s.bank.day = "2024-05-01";
    s.bank.bank_ms = 1ull << 40;
    s.browsers_sealed = true;
    for (int i = 0; i < sealed; ++i)
        s.sealed.push_back(app_rule("Sealed " + std::to_string(i), { "sealed" + std::to_string(i) + ".exe", "helper" + std::to_string(i) + ".exe" }));
    for (int i = 0; i < 10; ++i)
        s.work.push_back(app_rule("Work " + std::to_string(i), { "work" + std::to_string(i) + ".exe" }));
    // Ten sealed programs have open visits and run; ten run without one and are closed.
    for (int i = 0; i < 10; ++i)
        s.visits.push_back(Visit { "Sealed " + std::to_string(i), false, std::nullopt, 0, true, 0 });
    for (u32 pid = 1; pid <= count; ++pid) {
        std::string exe;
        if (pid <= 20)
            exe = "Sealed" + std::to_string(pid - 1) + ".exe";
        else if (pid <= 30)
            exe = "Sealed" + std::to_string(pid - 21) + ".Renderer.exe";
        else if (pid <= 40)
            exe = "work" + std::to_string(pid - 31) + ".exe";
        else
            exe = "SomeBackgroundProcess" + std::to_string(pid) + ".exe";
        w.processes.push_back({ exe, pid });
    }
    w.clock.now_ms = 1714550400000;
    w.clock.today = "2024-05-01";
    w.engine.report = ForegroundReport { "work3.exe", { "Sealed1.exe", "work3.exe" }, 0, w.clock.now_ms };
    return w;
}

void BM_TickPass(benchmark::State& state)
{
    World w = make_world(static_cast<u32>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        w.clock.now_ms += 1000;
        w.engine.report->received_at = w.clock.now_ms;
        auto kill = tick(w.engine, w.processes, w.clock);
        benchmark::DoNotOptimize(kill);
    }
    state.counters["processes"] = static_cast<double>(w.processes.size());
    state.counters["rules"] = static_cast<double>(w.engine.saved.sealed.size() + w.engine.saved.work.size());
}
BENCHMARK(BM_TickPass)->Args({ 1000, 40 })->Args({ 5000, 500 })->Unit(benchmark::kMicrosecond);

}
}

BENCHMARK_MAIN();
