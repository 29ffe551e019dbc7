#include "core/engine/status.h"

#include "core/apps/rules.h"
#include "core/engine/clock_reading.h"
#include "core/engine/saturating.h"
#include "core/engine/visits.h"
#include "core/model/records_json.h"

#include <algorithm>

namespace dorv {

namespace {

// Ten minutes of play: the step the "work for the next minutes" figure counts towards.
constexpr u64 k_next_play_ms = 600000;

char const* event_type_name(EventType type)
{
    switch (type) {
    case EventType::Sealed:
        return "sealed";
    case EventType::Warning:
        return "warning";
    case EventType::Ended:
        return "ended";
    case EventType::Unsealed:
        return "unsealed";
    }
    return "sealed";
}

u64 pocket_left(Prefs const& prefs, u64 pocket_used_ms)
{
    return sat_sub(minutes_to_ms(prefs.emergency_min), pocket_used_ms);
}

json::Value texts_value(std::vector<std::string> const& texts)
{
    json::Array items;
    items.reserve(texts.size());
    for (auto const& text : texts)
        items.emplace_back(text);
    return json::Value::array(std::move(items));
}

json::Value visit_value(VisitStatus const& visit)
{
    auto v = json::Value::object();
    v.set("app", visit.app);
    v.set("leftMs", visit.left_ms);
    v.set("limited", visit.limited);
    v.set("pocket", visit.pocket);
    return v;
}

template<typename T, typename F>
json::Value array_of(std::vector<T> const& items, F to_value)
{
    json::Array out;
    out.reserve(items.size());
    for (auto const& item : items)
        out.push_back(to_value(item));
    return json::Value::array(std::move(out));
}

// The snapshot's worked-out figures, with the lists and records that are plain copies of the
// state left empty: the status answer reads those from the engine in place.
Snapshot worked_out(Engine const& engine, u64 t)
{
    Saved const& saved = engine.saved;
    BankState const& bank = saved.bank;
    Prefs const& prefs = saved.prefs;

    Snapshot s;
    s.bank_ms = bank.bank_ms;
    s.pocket_left_ms = saved.level == Level::Locked ? 0 : pocket_left(prefs, bank.pocket_used_ms);
    s.work_ms_today = bank.work_ms_today;
    s.play_ms_today = bank.play_ms_today;
    s.earned_ms_today = bank.earned_ms_today;
    s.work_for_next_ms = work_for_next_ms(bank.bank_ms, prefs);

    s.visits.reserve(saved.visits.size());
    for (auto const& visit : saved.visits) {
        // A visit on emergency minutes shows what is left of them even on level `locked`,
        // where new pocket visits are not offered.
        u64 left = visit.pocket ? pocket_left(prefs, bank.pocket_used_ms) : bank.bank_ms;
        if (visit.limit_ms)
            left = std::min(left, sat_sub(*visit.limit_ms, visit.played_ms));
        s.visits.push_back(VisitStatus { visit.app, visit.pocket, left, visit.limit_ms.has_value() });
    }

    if (engine.report && report_fresh(*engine.report, t) && engine.report->front_exe) {
        if (auto found = classify_exe(engine, *engine.report->front_exe))
            s.front = FrontApp { found->rule.name, found->list };
    }

    s.away_left_ms = sat_sub(k_away_day_max_ms, bank.away_ms_today);

    if (!saved.work.empty()) {
        AppRule const* suggested = nullptr;
        if (saved.last_work_app)
            suggested = find_app_rule(saved.work, *saved.last_work_app);
        s.work_app = suggested ? *suggested : saved.work.front();
    }

    s.level = saved.level;
    bool on = lock_on(engine, t);
    if (on) {
        s.lock_until = saved.lock_until;
        s.lock_kind = saved.lock_key.kind;
        if (saved.lock_key.kind == LockKind::Text)
            s.lock_text = saved.lock_key.text;
    }
    s.work_min = prefs.work_min;
    s.cap_ms = minutes_to_ms(prefs.cap_min);
    s.setup_done = saved.setup_done;
    s.scheduled_now = in_schedule(engine);
    s.locked_now = on || s.scheduled_now;
    return s;
}

// The parts of a snapshot that are copies of the state, wherever they are kept.
struct Records {
    std::vector<AppRule> const& sealed;
    std::vector<AppRule> const& work;
    std::vector<Removal> const& removals;
    std::vector<std::string> const& sealed_sites;
    std::vector<std::string> const& work_sites;
    std::vector<Removal> const& site_removals;
    std::vector<std::string> const& playing;
    std::optional<Away> const& away;
    Prefs const& prefs;
    std::vector<Stretch> const& today_log;
    std::vector<Window> const& schedule;
};

Records records_of(Snapshot const& s)
{
    return { s.sealed, s.work, s.removals, s.sealed_sites, s.work_sites, s.site_removals, s.playing, s.away,
        s.prefs, s.today_log, s.schedule };
}

Records records_of(Engine const& engine)
{
    Saved const& saved = engine.saved;
    return { saved.sealed, saved.work, saved.removals, saved.sealed_sites, saved.work_sites, saved.site_removals,
        engine.playing, saved.away, saved.prefs, saved.today_log, saved.schedule };
}

// Every object is written with its keys in byte order.
json::Value snapshot_value(Snapshot const& s, Records const& r)
{
    auto v = json::Value::object();
    v.set("away", r.away ? away_to_value(*r.away) : json::Value());
    v.set("awayLeftMs", s.away_left_ms);
    v.set("bankMs", s.bank_ms);
    v.set("capMs", s.cap_ms);
    v.set("earnedMsToday", s.earned_ms_today);
    if (s.front) {
        auto front = json::Value::object();
        front.set("app", s.front->app);
        put_list(front, s.front->list);
        v.set("front", std::move(front));
    } else {
        v.set("front", json::Value());
    }
    put_level(v, s.level);
    v.set("lockKind", s.lock_kind ? json::Value(lock_kind_name(*s.lock_kind)) : json::Value());
    v.set("lockText", s.lock_text ? json::Value(*s.lock_text) : json::Value());
    v.set("lockUntil", s.lock_until ? json::Value(*s.lock_until) : json::Value());
    v.set("lockedNow", s.locked_now);
    v.set("playMsToday", s.play_ms_today);
    v.set("playing", texts_value(r.playing));
    v.set("pocketLeftMs", s.pocket_left_ms);
    put_prefs(v, r.prefs);
    v.set("removals", array_of(r.removals, removal_to_value));
    v.set("schedule", array_of(r.schedule, window_to_value));
    v.set("scheduledNow", s.scheduled_now);
    v.set("sealed", array_of(r.sealed, app_rule_to_value));
    v.set("sealedSites", texts_value(r.sealed_sites));
    v.set("setupDone", s.setup_done);
    v.set("siteRemovals", array_of(r.site_removals, removal_to_value));
    v.set("todayLog", array_of(r.today_log, stretch_to_value));
    v.set("visits", array_of(s.visits, visit_value));
    v.set("work", array_of(r.work, app_rule_to_value));
    v.set("workApp", s.work_app ? app_rule_to_value(*s.work_app) : json::Value());
    v.set("workForNextMs", s.work_for_next_ms);
    v.set("workMin", s.work_min);
    v.set("workMsToday", s.work_ms_today);
    v.set("workSites", texts_value(r.work_sites));
    return v;
}

}

u64 work_for_next_ms(u64 bank_ms, Prefs const& prefs)
{
    u64 cap = minutes_to_ms(prefs.cap_min);
    u64 target = std::min(sat_add(bank_ms, k_next_play_ms), cap);
    u64 gap = sat_sub(target, bank_ms);
    double rate = static_cast<double>(prefs.work_min) / 10.0;
    double product = static_cast<double>(gap) * rate;
    // Truncated toward zero and clamped by hand: a float-to-integer cast out of range is
    // undefined behaviour.
    if (!(product > 0.0))
        return 0;
    if (product >= 18446744073709551616.0)
        return k_u64_max;
    return static_cast<u64>(product);
}

Snapshot build_snapshot(Engine const& engine, u64 t)
{
    Saved const& saved = engine.saved;
    Snapshot s = worked_out(engine, t);
    s.sealed = saved.sealed;
    s.work = saved.work;
    s.removals = saved.removals;
    s.sealed_sites = saved.sealed_sites;
    s.work_sites = saved.work_sites;
    s.site_removals = saved.site_removals;
    s.playing = engine.playing;
    s.away = saved.away;
    s.prefs = saved.prefs;
    s.today_log = saved.today_log;
    s.schedule = saved.schedule;
    return s;
}

json::Value event_to_value(Event const& event)
{
    auto v = json::Value::object();
    v.set("type", event_type_name(event.type));
    v.set("app", event.app);
    if (event.type == EventType::Warning)
        v.set("leftMs", event.left_ms);
    return v;
}

json::Value snapshot_to_value(Snapshot const& s) { return snapshot_value(s, records_of(s)); }

json::Value status_reply(Engine const& engine, u64 since, u64 t, u64 extension_seen_at)
{
    json::Array events;
    for (auto const& [seq, event] : engine.event_log) {
        if (seq > since)
            events.push_back(event_to_value(event));
    }
    auto v = json::Value::object();
    v.set("events", json::Value::array(std::move(events)));
    v.set("extensionSeenAt", extension_seen_at);
    v.set("seq", engine.next_seq == 0 ? u64 { 0 } : engine.next_seq - 1);
    // The records go into the answer straight from the state, without a snapshot's copy.
    v.set("snapshot", snapshot_value(worked_out(engine, t), records_of(engine)));
    return v;
}

}
