// Reading requests and the state file, writing the state file and an answer; the state file
// also at the largest size a user can build (some 3.6 MB).
// Budget: a typical request line parses in under 5 µs.

#include "core/json/json.h"
#include "core/model/request.h"
#include "core/model/saved.h"
#include "tests/support/large_state.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace dorv;

constexpr char k_status_line[] = R"({"type":"status","since":1234})";
constexpr char k_report_line[] = R"({"type":"report","frontPid":48213,"idleMs":1250,"visiblePids":[48213,1022,3310,5120,7781,9002,12044,15550]})";
constexpr char k_add_line[] = R"({"type":"add","list":"sealed","app":{"name":"Steam Game","exes":["game.exe","game-launcher.exe"],"path":"C:\\Games\\Game\\game.exe"}})";

// A state as it looks after four weeks of use: a dozen rules, full history, open visits.
Saved realistic_state()
{
    Saved s;
    s.bank.bank_ms = 2400000;
    s.bank.pocket_used_ms = 120000;
    s.bank.day = "2024-05-28";
    s.bank.work_ms_today = 9000000;
    s.bank.play_ms_today = 1800000;
    s.bank.earned_ms_today = 3600000;
    s.bank.opens_today = { { "Game One", 3 }, { "Video Player", 1 } };
    s.bank.tries_today = { { "Game One", 7 }, { "Game Two", 2 } };
    for (int d = 0; d < 28; ++d) {
        DayLog day;
        day.day = "2024-04-" + std::to_string(10 + d % 20);
        day.work_ms = 14400000 + static_cast<u64>(d) * 1000;
        day.play_ms = 3600000;
        day.bank_end_ms = 600000;
        day.opens = { { "Game One", 2 }, { "Game Two", 1 } };
        day.earned_ms = 5760000;
        day.pocket_ms = 60000;
        day.tries = { { "Game One", 4 } };
        s.bank.history.push_back(day);
    }
    for (int i = 0; i < 6; ++i) {
        s.sealed.push_back(AppRule { "Game " + std::to_string(i), { "game" + std::to_string(i) + ".exe", "launcher" + std::to_string(i) + ".exe" },
            std::string("C:\\Program Files\\Game") + std::to_string(i) + "\\game.exe" });
        s.work.push_back(AppRule { "Tool " + std::to_string(i), { "tool" + std::to_string(i) + ".exe" }, std::nullopt });
    }
    s.visits.push_back(Visit { "Game 1", false, 1800000u, 420000, false, 1716900000000 });
    s.removals.push_back(Removal { "Game 5", 1716901000000 });
    s.browsers_sealed = true;
    s.last_work_app = "Tool 2";
    s.prefs.work_min = 30;
    s.setup_done = true;
    for (int i = 0; i < 40; ++i)
        s.today_log.push_back(Stretch { 1716800000000 + static_cast<u64>(i) * 60000, 1716800000000 + static_cast<u64>(i) * 60000 + 55000,
            i % 3 == 0 ? List::Sealed : List::Work, i % 3 == 0 ? "Game 1" : "Tool 2" });
    s.lock_key = LockKey { LockKind::Text, std::string(200, 'x'), "", "", 0 };
    s.lock_until = 1716990000000;
    s.schedule = { Window { 31, 540, 1020 }, Window { 127, 1320, 420 } };
    s.sealed_sites = { "video.example", "social.example", "news.example" };
    s.work_sites = { "docs.example", "mail.example" };
    s.sites_at = 1716800000000;
    return s;
}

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
BENCHMARK_CAPTURE(BM_ReadStateFile, realistic, realistic_state());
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
BENCHMARK_CAPTURE(BM_WriteStateFile, realistic, realistic_state());
BENCHMARK_CAPTURE(BM_WriteStateFile, largest, test::large_saved())->Unit(benchmark::kMillisecond);

// Written into the memory of the last text, as the guard's saves are.
void BM_WriteLargestStateFileIntoItsLastMemory(benchmark::State& state)
{
    Saved const saved = test::large_saved();
    std::string text;
    for (auto _ : state) {
        text = write_saved(saved, std::move(text));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteLargestStateFileIntoItsLastMemory)->Unit(benchmark::kMillisecond);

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
    json::Value const v = *json::parse(write_saved(realistic_state()));
    for (auto _ : state) {
        auto text = json::write_compact(v);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteCompactSorted);

}

BENCHMARK_MAIN();
