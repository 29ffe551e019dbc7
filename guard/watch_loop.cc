#include "guard/watch_loop.h"

#include "core/apps/rules.h"
#include "core/engine/bank.h"
#include "core/engine/tick.h"
#include "core/text/unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace dorv {

namespace {

constexpr auto k_pass_interval = std::chrono::seconds(1);
constexpr u32 k_passes_per_save = 10;


// Closes the processes the pass saw (only those: the closer compares their start times, so an
// id that was reused since is left alone) and then what they start while being closed.
// A refused close may mean the table's view is stale (the program was started again under
// the same id): the next pass looks at that process afresh. A failed close is retried by the
// next pass, which finds the program again. Caller holds the process-list lock.
void close_with_successors(Guard& guard, std::vector<platform::ProcessInfo> batch)
{
    platform::ProcessTable& table = *guard.processes;
    std::unique_ptr<platform::SuccessorSearch> search = table.successor_search(runs_program);
    auto const deadline = std::chrono::steady_clock::now() + k_successor_time;
    std::size_t successors = 0;
    for (bool targets = true; !batch.empty(); targets = false) {
        for (platform::ProcessInfo const& process : batch) {
            if (!targets && successors++ == k_successor_closes)
                return;
            if (search)
                search->closing(process);
            if (guard.closer->close(process.pid, process.start_time) == platform::CloseResult::Refused) {
                table.forget(process.pid);
                if (search)
                    search->refused(process.pid);
            }
        }
        if (!search)
            return;
        batch = search->next(deadline);
    }
}

void save_now(Guard& guard)
{
    // The store reports its own failures on standard error; the loop goes on either way and
    // its next save tries again.
    (void)save_guard(guard);
}

// A stored day after the local date means the clock went back past midnight, when the clock
// was seen going back (or the guard starts on such a state); a day set ahead by a sync near
// midnight is left alone. Caller holds the save lock and the state lock.
void follow_clock_back(Engine& engine, ClockReading const& reading)
{
    bool const clock_back = !engine.last_tick_at || reading.now_ms < *engine.last_tick_at;
    std::string const was = engine.saved.bank.day;
    if (!clock_back || !take_day_back(engine.saved.bank, reading.today))
        return;
    std::string line = "dorv-guard: the clock went back: the day is now " + reading.today + " (was " + was + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}

std::size_t watch_pass(Guard& guard, u32& pass_counter)
{
    // Processes: refresh and copy under the process-list lock only; every rule is examined
    // on the copy after the lock is gone.
    ProcessSnapshot snapshot;
    std::vector<platform::ProcessInfo> seen;
    {
        std::lock_guard lock(guard.process_lock);
        guard.processes->refresh_all();
        seen = guard.processes->list();
    }
    auto const by_pid = [](platform::ProcessInfo const& a, platform::ProcessInfo const& b) { return a.pid < b.pid; };
    if (!std::is_sorted(seen.begin(), seen.end(), by_pid))
        std::sort(seen.begin(), seen.end(), by_pid);
    // A process that runs under several names (a Windows program under wine) is in the
    // snapshot under each: a rule matching any of them closes it.
    snapshot.reserve(seen.size());
    for (platform::ProcessInfo const& p : seen) {
        snapshot.push_back(SeenProcess { to_valid_utf8(p.name), p.pid });
        for (std::string const& name : p.other_names)
            snapshot.push_back(SeenProcess { to_valid_utf8(name), p.pid });
    }

    // The pass changes the persisted record, so it takes the save lock first: a request's
    // change and its save (or undo) never have a pass in between.
    std::vector<u32> kill;
    {
        std::lock_guard order(guard.save_lock);
        // A state file that could not be read at start counts from the first pass that can.
        take_up_state_file(guard);
        {
            std::lock_guard lock(guard.state_lock);
            seal_browsers_once(guard.engine, snapshot);
        }

        // A request that only reads may land between the two state-lock sections; that is
        // fine, the pass reads the engine afresh.
        std::lock_guard lock(guard.state_lock);
        platform::Clock const& clock = *guard.clock;
        ClockReading reading;
        reading.minute_of_week = clock.minute_of_week();
        reading.boot_secs = clock.boot_time_secs();
        reading.now_ms = clock.now_ms();
        reading.today = clock.local_date(reading.now_ms);
        follow_clock_back(guard.engine, reading);
        kill = tick(guard.engine, snapshot, reading);
    }

    if (!kill.empty()) {
        {
            std::lock_guard lock(guard.process_lock);
            // As the pass saw them: with the start times the closer checks.
            std::vector<platform::ProcessInfo> targets;
            for (u32 pid : kill) {
                platform::ProcessInfo key;
                key.pid = pid;
                auto it = std::lower_bound(seen.begin(), seen.end(), key, by_pid);
                bool const again = std::any_of(targets.begin(), targets.end(), [&](auto const& t) { return t.pid == pid; });
                if (it != seen.end() && it->pid == pid && !again && guard.processes->find(pid))
                    targets.push_back(*it);
            }
            close_with_successors(guard, std::move(targets));
        }
        save_now(guard);
    }

    // The counter wraps after 2^32 passes (136 years) rather than saturating: a counter stuck
    // at its top would end the periodic saves.
    pass_counter += 1;
    if (pass_counter % k_passes_per_save == 0)
        save_now(guard);
    return kill.size();
}

void watch_loop(std::shared_ptr<Guard> guard)
{
    u32 pass_counter = 0;
    while (!guard->stopping.load()) {
        watch_pass(*guard, pass_counter);
        std::this_thread::sleep_for(k_pass_interval);
    }
}

void engine_thread(std::shared_ptr<Guard> guard) { watch_loop(std::move(guard)); }

std::optional<std::string> process_name(platform::ProcessTable& processes, u32 pid)
{
    auto found = processes.find(pid);
    if (!found) {
        processes.refresh_one(pid);
        found = processes.find(pid);
    }
    if (!found)
        return std::nullopt;
    return to_valid_utf8(found->name);
}

}
