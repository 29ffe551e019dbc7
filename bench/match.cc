// One process name matched against a rule, by the name's length: the cost must not grow with
// what a process names itself. Names of dots ending in ".exe" (every dot could end a rule's
// stem), and of letters, from 255 bytes to 128 KiB; by one rule, by the index of a list of
// 500 rules, and as the front program.
//
//   build/bin/bench_match

#include "core/apps/rules.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace dorv;

std::string name_of(benchmark::State const& state)
{
    auto const length = static_cast<std::size_t>(state.range(0));
    bool const dots = state.range(1) != 0;
    return std::string(length - 4, dots ? '.' : 'G') + ".EXE";
}

std::vector<AppRule> many_rules()
{
    std::vector<AppRule> rules;
    for (int i = 0; i < 500; ++i)
        rules.push_back(app_rule("Rule " + std::to_string(i), { "program" + std::to_string(i) + ".exe", "p.helper" + std::to_string(i) + ".exe" }));
    return rules;
}

void BM_RuleMatchesExe(benchmark::State& state)
{
    std::string const name = name_of(state);
    std::vector<std::string> const exes = { "game.exe", "game.launcher.exe" };
    for (auto _ : state)
        benchmark::DoNotOptimize(rule_matches_exe(exes, name));
}

void BM_FindRules(benchmark::State& state)
{
    std::string const name = name_of(state);
    ExeIndex const index = build_exe_index(many_rules());
    std::string scratch;
    std::vector<u32> found;
    for (auto _ : state) {
        found.clear();
        find_rules(index, name, found, scratch);
        benchmark::DoNotOptimize(found.data());
    }
}

void BM_ClassifyExe(benchmark::State& state)
{
    std::string const name = name_of(state);
    Engine engine = new_engine(Saved {});
    engine.saved.sealed = many_rules();
    for (auto _ : state)
        benchmark::DoNotOptimize(classify_exe(engine, name));
}

void lengths(benchmark::internal::Benchmark* b)
{
    for (int dots : { 1, 0 }) {
        for (long length : { 255L, 4096L, 32768L, 131072L })
            b->Args({ length, dots });
    }
    b->ArgNames({ "bytes", "dots" });
}

}

BENCHMARK(BM_RuleMatchesExe)->Apply(lengths);
BENCHMARK(BM_FindRules)->Apply(lengths);
BENCHMARK(BM_ClassifyExe)->Apply(lengths);

BENCHMARK_MAIN();
