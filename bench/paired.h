#pragma once

// A job beside its bare form (the same bytes written or sent with nothing else done), the two
// timed in turn, iteration by iteration, so both meet the same disk, cache and load. The
// benchmark's time is the job's; the counters give both medians and their ratio (`ratio`), and
// the ratio of the means (`mean_ratio`), which the slow outliers weigh in.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

namespace dorv::bench {

class Paired {
public:
    // Times `job` as this iteration's time (the benchmark uses manual time), then `bare`.
    // False when either failed; the benchmark then stops.
    template<typename Job, typename Bare>
    bool run(benchmark::State& state, Job&& job, Bare&& bare)
    {
        double job_s = 0;
        if (!timed(job, job_s))
            return false;
        state.SetIterationTime(job_s);
        double bare_s = 0;
        if (!timed(bare, bare_s))
            return false;
        m_job_ms.push_back(job_s * 1e3);
        m_bare_ms.push_back(bare_s * 1e3);
        return true;
    }

    void report(benchmark::State& state)
    {
        if (m_job_ms.empty())
            return;
        double const job = median(m_job_ms);
        double const bare = median(m_bare_ms);
        state.counters["job_ms"] = job;
        state.counters["bare_ms"] = bare;
        state.counters["ratio"] = bare > 0 ? job / bare : 0;
        double const bare_sum = std::accumulate(m_bare_ms.begin(), m_bare_ms.end(), 0.0);
        state.counters["mean_ratio"] = bare_sum > 0 ? std::accumulate(m_job_ms.begin(), m_job_ms.end(), 0.0) / bare_sum : 0;
    }

private:
    template<typename F>
    static bool timed(F& f, double& seconds)
    {
        auto const start = std::chrono::steady_clock::now();
        bool const ok = f();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok;
    }

    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        std::size_t const n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::vector<double> m_job_ms;
    std::vector<double> m_bare_ms;
};

}
