// A change request on a large state (about 3 MB of guard.json): how long its save takes, and
// for what share of that time the state lock is held, i.e. how long a `status` from the tray
// app may have to wait behind a save. A sampling thread tries the state lock throughout and
// counts how often it finds it taken.

#include "core/model/saved.h"
#include "guard/dispatcher.h"
#include "guard/guard.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace dorv;
namespace fs = std::filesystem;

AppRule big_rule(std::size_t i)
{
    std::string const tag = std::to_string(i);
    AppRule rule;
    rule.name = std::string(120, 'n') + tag;
    for (int x = 0; x < 4; ++x)
        rule.exes.push_back(std::string(120, 'e') + tag + "-" + std::to_string(x) + ".exe");
    rule.path = "C:\\Programs\\" + std::string(120, 'p') + tag + ".exe";
    return rule;
}

class LargeGuard {
public:
    LargeGuard()
    {
        std::string pattern = (fs::temp_directory_path() / "dorv-bench-save-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_dir = pattern;
        guard.data_dir = m_dir;
        for (std::size_t i = 0; i < 2000; ++i) {
            guard.engine.saved.sealed.push_back(big_rule(i));
            guard.engine.saved.work.push_back(big_rule(100000 + i));
        }
        state_bytes = write_saved(guard.engine.saved).size();
    }
    ~LargeGuard()
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    Guard guard;
    std::size_t state_bytes { 0 };

private:
    fs::path m_dir;
};

// Counts, until stopped, how often the state lock is found taken.
class LockSampler {
public:
    explicit LockSampler(std::mutex& lock)
        : m_thread([this, &lock] {
            while (!m_stop.load(std::memory_order_relaxed)) {
                if (lock.try_lock()) {
                    lock.unlock();
                    ++m_free;
                } else {
                    ++m_taken;
                }
            }
        })
    {
    }
    ~LockSampler() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    double taken_share() const
    {
        double const all = static_cast<double>(m_free + m_taken);
        return all > 0 ? static_cast<double>(m_taken) / all : 0.0;
    }

private:
    std::atomic<bool> m_stop { false };
    std::uint64_t m_free { 0 };
    std::uint64_t m_taken { 0 };
    std::thread m_thread;
};

// A rule request on the large state: the change, its save (write and flush to the disk) and
// the copy kept to undo it should the save fail.
void BM_ChangeAndSaveOfALargeState(benchmark::State& state)
{
    LargeGuard large;
    LockSampler sampler(large.guard.state_lock);
    for (auto _ : state) {
        Reply reply = change_state(large.guard, [](Engine& engine) {
            engine.saved.prefs.notify = !engine.saved.prefs.notify;
            return Status {};
        });
        if (!reply.ok) {
            state.SkipWithError(reply.error->c_str());
            break;
        }
    }
    sampler.stop();
    state.counters["state_bytes"] = static_cast<double>(large.state_bytes);
    state.counters["state_lock_held_pct"] = 100.0 * sampler.taken_share();
}
BENCHMARK(BM_ChangeAndSaveOfALargeState)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The watch loop's periodic save of the same state.
void BM_PeriodicSaveOfALargeState(benchmark::State& state)
{
    LargeGuard large;
    LockSampler sampler(large.guard.state_lock);
    for (auto _ : state) {
        if (!save_guard(large.guard)) {
            state.SkipWithError("save failed");
            break;
        }
    }
    sampler.stop();
    state.counters["state_bytes"] = static_cast<double>(large.state_bytes);
    state.counters["state_lock_held_pct"] = 100.0 * sampler.taken_share();
}
BENCHMARK(BM_PeriodicSaveOfALargeState)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}

BENCHMARK_MAIN();
