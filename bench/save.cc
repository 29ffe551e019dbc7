// A change request on the largest state a user can build (some 3.6 MB of guard.json): an
// `add` from its text to its reply beside the bare write of the same bytes (write, flush,
// rename, flush the folder), also on a state of the usual size; and how long a save takes,
// and for what share of that time the state lock is held, i.e. how long a `status` from the
// tray app may have to wait behind a save. A sampling thread tries the state lock throughout
// and counts how often it finds it taken.

#include "core/json/json.h"
#include "core/model/records_json.h"
#include "core/model/request.h"
#include "core/model/saved.h"
#include "guard/dispatcher.h"
#include "guard/guard.h"
#include "guard/request_server.h"
#include "paired.h"
#include "states.h"
#include "platform/files.h"
#include "tests/support/large_state.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace dorv;
namespace fs = std::filesystem;

// A guard on `saved` (the largest state unless told) with a data folder of its own.
class LargeGuard {
public:
    explicit LargeGuard(Saved saved = test::large_saved())
    {
        std::string pattern = (fs::temp_directory_path() / "dorv-bench-save-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir = pattern;
        guard.data_dir = dir / "data";
        guard.clock = &platform::system_clock();
        guard.engine = new_engine(std::move(saved));
        state_bytes = write_saved(guard.engine.saved).size();
    }
    ~LargeGuard()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    Guard guard;
    fs::path dir;
    std::size_t state_bytes { 0 };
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

// An `add` that puts the last sealed program back (on the largest state: fills the list again),
// as the request server runs it: the request's text read, the rule checked and added, the state
// saved (with the copy kept to undo the change should the save fail) and the reply written;
// beside it, the bare write of the same bytes to a file of the same disk.
void BM_AddAndSaveBesideBareWrite(benchmark::State& state, Saved const& saved)
{
    LargeGuard large(saved);
    Guard& guard = large.guard;
    AppRule const added = guard.engine.saved.sealed.back();
    std::string const line = R"({"type":"add","list":"sealed","app":)" + json::write_compact(app_rule_to_value(added)) + "}";
    std::string const text = write_saved(guard.engine.saved);
    fs::path const bare_dir = large.dir / "bare";
    fs::create_directories(bare_dir);
    fs::path const bare_file = bare_dir / "guard.json";
    bench::Paired paired;
    for (auto _ : state) {
        {
            std::lock_guard order(guard.save_lock);
            std::lock_guard lock(guard.state_lock);
            guard.engine.saved.sealed.pop_back();
        }
        bool const ok = paired.run(
            state,
            [&] {
                auto request = read_request(line);
                return request && reply_text(handle_request(guard, *request)) == R"({"ok":true})";
            },
            [&] { return platform::write_file_atomically(bare_file, text).ok(); });
        if (!ok) {
            state.SkipWithError("the add or the bare write failed");
            break;
        }
    }
    paired.report(state);
    state.counters["state_bytes"] = static_cast<double>(text.size());
    if (platform::read_file(guard.data_dir / "guard.json").bytes != text)
        state.SkipWithError("the add saved other bytes than the bare write wrote");
}
BENCHMARK_CAPTURE(BM_AddAndSaveBesideBareWrite, largest, test::large_saved())->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
// The same on a state of some 16 KB, as most users have.
BENCHMARK_CAPTURE(BM_AddAndSaveBesideBareWrite, realistic, bench::realistic_state())->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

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
