// Reading requests and the state file, writing the state file and an answer; the state file
// also at the largest size a user can build (some 3.6 MB).
// Budget: a typical request line parses in under 5 µs.

#include "core/json/json.h"
#include "core/model/request.h"
#include "core/model/saved.h"
#include "states.h"
#include "tests/support/large_state.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace dorv;

constexpr char k_status_line[] = R"({"type":"status","since":1234})";
constexpr char k_report_line[] = R"({"type":"report","frontPid":48213,"idleMs":1250,"visiblePids":[48213,1022,3310,5120,7781,9002,12044,15550]})";
constexpr char k_add_line[] = R"({"type":"add","list":"sealed","app":{"name":"Steam Game","exes":["game.exe","game-launcher.exe"],"path":"C:\\Games\\Game\\game.exe"}})";

void BM_ParseStatusRequest(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = read_request(k_status_line);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseStatusRequest);

void BM_ParseReportRequest(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = read_request(k_report_line);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseReportRequest);

void BM_ParseAddRequest(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = read_request(k_add_line);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseAddRequest);

void BM_ParseBadRequest(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = read_request(R"({"type":"bogus","since":1})");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseBadRequest);

void BM_ReadStateFile(benchmark::State& state, Saved const& saved)
{
    std::string const text = write_saved(saved);
    for (auto _ : state) {
        auto r = read_saved(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK_CAPTURE(BM_ReadStateFile, realistic, bench::realistic_state());
BENCHMARK_CAPTURE(BM_ReadStateFile, largest, test::large_saved())->Unit(benchmark::kMillisecond);

void BM_WriteStateFile(benchmark::State& state, Saved const& saved)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = write_saved(saved);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_WriteStateFile, realistic, bench::realistic_state());
BENCHMARK_CAPTURE(BM_WriteStateFile, largest, test::large_saved())->Unit(benchmark::kMillisecond);

// Written into the memory of the last text, as the guard's saves are.
void BM_WriteStateFileIntoItsLastMemory(benchmark::State& state, Saved const& saved)
{
    std::string text;
    for (auto _ : state) {
        text = write_saved(saved, std::move(text));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_WriteStateFileIntoItsLastMemory, realistic, bench::realistic_state());
BENCHMARK_CAPTURE(BM_WriteStateFileIntoItsLastMemory, largest, test::large_saved())->Unit(benchmark::kMillisecond);

// The copy a change keeps to undo itself should its save fail, made into the last change's copy
// as the guard makes it.
void BM_CopyLargestStateIntoTheLastCopy(benchmark::State& state)
{
    Saved const saved = test::large_saved();
    Saved copy;
    for (auto _ : state) {
        copy = saved;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyLargestStateIntoTheLastCopy)->Unit(benchmark::kMillisecond);

void BM_WriteCompactSorted(benchmark::State& state)
{
    // An answer-sized object: the state file read as plain JSON, written with sorted keys.
    json::Value const v = *json::parse(write_saved(bench::realistic_state()));
    for (auto _ : state) {
        auto text = json::write_compact(v);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteCompactSorted);

}

BENCHMARK_MAIN();
