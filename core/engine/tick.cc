#include "core/engine/tick.h"

#include "core/apps/rules.h"
#include "core/engine/bank.h"
#include "core/engine/clock_reading.h"
#include "core/engine/event_log.h"
#include "core/engine/saturating.h"
#include "core/text/unicode.h"

#include <algorithm>
#include <optional>

namespace dorv {

namespace {

// What the tray app's report says for this pass; all empty when it is missing or stale.
struct Presence {
    bool fresh { false };
    bool active { false };
    std::optional<ExeClass> front;
    std::vector<std::string> visible_lower;
};

Presence read_report(Engine const& engine, u64 now)
{
    Presence p;
    if (!engine.report || !report_fresh(*engine.report, now))
        return p;
    ForegroundReport const& r = *engine.report;
    p.fresh = true;
    p.active = r.idle_ms <= k_idle_limit_ms;
    if (r.front_exe)
        p.front = classify_exe(engine, *r.front_exe);
    p.visible_lower.reserve(r.visible_exes.size());
    for (auto const& e : r.visible_exes)
        p.visible_lower.push_back(to_lower_full(e));
    return p;
}

void apply_due_unseals(Engine& engine, u64 now)
{
    Saved& saved = engine.saved;
    std::vector<Removal> due;
    std::erase_if(saved.removals, [&](Removal const& r) {
        if (r.at > now)
            return false;
        due.push_back(r);
        return true;
    });
    for (Removal const& r : due) {
        std::erase_if(saved.sealed, [&](AppRule const& rule) { return rule.name == r.app; });
        std::erase_if(saved.visits, [&](Visit const& v) { return v.app == r.app; });
        push_event(engine, Event { EventType::Unsealed, r.app, 0 });
    }

    bool any_site_due = false;
    std::vector<std::string> due_sites;
    std::erase_if(saved.site_removals, [&](Removal const& r) {
        if (r.at > now)
            return false;
        due_sites.push_back(r.app);
        any_site_due = true;
        return true;
    });
    if (any_site_due) {
        std::erase_if(saved.sealed_sites, [&](std::string const& site) {
            return std::find(due_sites.begin(), due_sites.end(), site) != due_sites.end();
        });
        saved.sites_at = now;
    }
}

// Closes a program found running without an open visit. A program that keeps coming back is
// closed at every pass but counts a try (and raises `sealed`) at most once per 5 s window.
void close_unvisited(Engine& engine, AppRule const& rule, std::vector<u32> const& pids, u64 now,
    std::vector<u32>& kill)
{
    kill.insert(kill.end(), pids.begin(), pids.end());
    auto it = engine.last_closed_at.find(rule.name);
    bool const counts = it == engine.last_closed_at.end() || it->second == 0
        || sat_sub(now, it->second) > k_reclose_window_ms;
    if (counts) {
        u32& tries = engine.saved.bank.tries_today[rule.name];
        tries = sat_inc(tries);
        push_event(engine, Event { EventType::Sealed, rule.name, 0 });
    }
    engine.last_closed_at[rule.name] = now;
}

}

void seal_browsers_once(Engine& engine, ProcessSnapshot const& processes)
{
    if (engine.saved.browsers_sealed)
        return;
    engine.saved.browsers_sealed = true;
    for (AppRule& rule : browser_rules()) {
        bool const running = std::any_of(processes.begin(), processes.end(),
            [&](SeenProcess const& p) { return rule_matches_exe(rule.exes, p.exe); });
        // A browser in use at first start stays free for good; a refusal cannot happen for
        // these rules and would be dropped anyway.
        if (!running)
            (void)add_app_rule(engine, List::Sealed, std::move(rule));
    }
}

std::vector<u32> tick(Engine& engine, ProcessSnapshot const& processes, ClockReading const& clock)
{
    Saved& saved = engine.saved;
    BankState& bank = saved.bank;
    std::vector<u32> kill;

    // Clock and day. A new day starts with no open visit and an empty timeline.
    set_clock(engine, clock.minute_of_week, clock.boot_secs);
    u64 const now = clock.now_ms;
    if (day_earlier(bank.day, clock.today)) {
        saved.visits.clear();
        saved.today_log.clear();
    }
    roll_day(bank, clock.today);

    // Elapsed time: nothing on the first pass, nothing when the clock went back, and at most
    // 5 s after the machine or the loop was paused.
    u64 dt = 0;
    if (engine.last_tick_at)
        dt = std::min(sat_sub(now, *engine.last_tick_at), k_dt_cap_ms);
    engine.last_tick_at = now;
    if (saved.away)
        saved.away->counted_ms = sat_add(saved.away->counted_ms, dt);

    apply_due_unseals(engine, now);

    Presence const presence = read_report(engine, now);
    engine.playing.clear();

    u64 const pocket_ms = minutes_to_ms(saved.prefs.emergency_min);
    u64 const warn_ms = minutes_to_ms(saved.prefs.warn_min);

    // Each process is looked up once in the index of sealed exe names, so the pass grows
    // with the processes plus the rules, not with their product.
    if (!exe_index_matches(engine.sealed_index, saved.sealed))
        engine.sealed_index = build_exe_index(saved.sealed);
    std::vector<std::vector<u32>> pids_of(saved.sealed.size());
    {
        std::string scratch;
        std::vector<u32> positions;
        for (SeenProcess const& p : processes) {
            positions.clear();
            find_rules(engine.sealed_index, p.exe, positions, scratch);
            for (u32 r : positions)
                pids_of[r].push_back(p.pid);
        }
    }

    // Nothing below adds or removes sealed rules, so the list is read in place.
    for (std::size_t r = 0; r < saved.sealed.size(); ++r) {
        AppRule const& rule = saved.sealed[r];
        std::vector<u32> const& pids = pids_of[r];
        bool const running = !pids.empty();

        auto visit_it = std::find_if(saved.visits.begin(), saved.visits.end(),
            [&](Visit const& v) { return v.app == rule.name; });
        if (visit_it == saved.visits.end()) {
            if (running)
                close_unvisited(engine, rule, pids, now, kill);
            continue;
        }
        Visit& visit = *visit_it;
        if (running)
            visit.seen_at = now;

        bool in_use = false;
        if (running) {
            if (!presence.fresh) {
                in_use = true;
            } else if (presence.active) {
                bool const in_front = presence.front && presence.front->list == List::Sealed
                    && presence.front->rule.name == rule.name;
                bool const visible = std::any_of(presence.visible_lower.begin(), presence.visible_lower.end(),
                    [&](std::string const& n) { return rule_matches_lower_exe(rule.exes, n); });
                in_use = in_front || visible;
            }
        }

        if (in_use) {
            engine.playing.push_back(rule.name);
            u64 spend = dt;
            if (visit.limit_ms)
                spend = std::min(spend, sat_sub(*visit.limit_ms, visit.played_ms));
            if (visit.pocket) {
                spend = std::min(spend, sat_sub(pocket_ms, bank.pocket_used_ms));
                bank.pocket_used_ms = sat_add(bank.pocket_used_ms, spend);
            } else {
                spend = std::min(spend, bank.bank_ms);
                bank.bank_ms -= spend;
            }
            bank.play_ms_today = sat_add(bank.play_ms_today, spend);
            visit.played_ms = sat_add(visit.played_ms, spend);
            record_stretch(engine, now, spend, List::Sealed, rule.name);
        }

        u64 left = visit.pocket ? sat_sub(pocket_ms, bank.pocket_used_ms) : bank.bank_ms;
        if (visit.limit_ms)
            left = std::min(left, sat_sub(*visit.limit_ms, visit.played_ms));

        if (left == 0) {
            // The time is used up, whether or not the program runs right now.
            saved.visits.erase(visit_it);
            kill.insert(kill.end(), pids.begin(), pids.end());
            engine.last_closed_at[rule.name] = now;
            push_event(engine, Event { EventType::Ended, rule.name, 0 });
        } else if (running) {
            if (left <= warn_ms && !visit.warned) {
                visit.warned = true;
                push_event(engine, Event { EventType::Warning, rule.name, left });
            }
        } else if (sat_sub(now, visit.seen_at) > k_visit_lapse_ms) {
            // Not seen for five minutes: the visit lapses quietly.
            saved.visits.erase(visit_it);
        }
    }

    // Work counts only for an active user with a work program in front, nothing being played
    // and no away period running.
    if (presence.active && engine.playing.empty() && !saved.away && presence.front
        && presence.front->list == List::Work) {
        std::string const& app = presence.front->rule.name;
        accrue_work(bank, dt, work_rate(saved.prefs), cap_ms(saved.prefs));
        saved.last_work_app = app;
        record_stretch(engine, now, dt, List::Work, app);
    }
    return kill;
}

}
