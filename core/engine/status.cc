/*
 * Works out the status view of the engine and writes it as JSON. worked_out computes the figures
 * the pages show and leaves the copied lists empty. build_snapshot fills those lists with copies,
 * while status_reply_text reads them in place through a Records of references. Both routes end in
 * write_snapshot, so the two answers have the same shape. Every answer goes through answer_text
 * with compact layout and sorted keys, and the Value-returning functions parse that text back.
 */
#include "core/engine/status.h"

#include "core/apps/rules.h"
#include "core/engine/clock_reading.h"
#include "core/engine/saturating.h"
#include "core/engine/visits.h"
#include "core/model/records_json.h"
#include "core/model/status_answer.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace dorv {

namespace {

// Ten minutes of play: the step the "work for the next minutes" figure counts towards.
constexpr u64 k_next_play_ms = 600000;

namespace names = status_answer;
namespace key = status_answer::snapshot;

// Example: 15 emergency minutes (900,000 ms) with 300,000 used leaves 600,000; using more than the
// allowance leaves 0.
u64 pocket_left(Prefs const& prefs, u64 pocket_used_ms)
{
    return sat_sub(minutes_to_ms(prefs.emergency_min), pocket_used_ms);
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
    // On level Locked the pocket shows 0 whatever is left.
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

    // The front app is set only when the report is fresh, names an exe, and that exe matches a
    // rule; otherwise it is written as null.
    if (engine.report && report_fresh(*engine.report, t) && engine.report->front_exe) {
        if (auto found = classify_exe(engine, *engine.report->front_exe))
            s.front = FrontApp { found->rule.name, found->list };
    }

    // Away time past the daily maximum shows 0, not a wrapped number.
    s.away_left_ms = sat_sub(k_away_day_max_ms, bank.away_ms_today);

    if (!saved.work.empty()) {
        AppRule const* suggested = nullptr;
        // The last work app is offered only while its rule is still on the work list; otherwise
        // the first work rule is.
        if (saved.last_work_app)
            suggested = find_app_rule(saved.work, *saved.last_work_app);
        s.work_app = suggested ? *suggested : saved.work.front();
    }

    s.level = saved.level;
    bool on = lock_on(engine, t);
    // The lock fields stay empty once lock_on is false, even while an expired end time and key are
    // still stored.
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
    // A scheduled window counts as locked just as a lock does.
    s.locked_now = on || s.scheduled_now;
    return s;
}

// The parts of a snapshot that are copies of the state, wherever they are kept.
struct Records {
    // References only: a Records must not outlive the snapshot or engine it was made from.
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
    // Unlike the other records, playing comes from the engine rather than from saved.
    return { saved.sealed, saved.work, saved.removals, saved.sealed_sites, saved.work_sites, saved.site_removals,
        engine.playing, saved.away, saved.prefs, saved.today_log, saved.schedule };
}

// `write` of the value when there is one, else null.
template<typename T, typename Write>
void value_or_null(json::Writer& w, std::optional<T> const& value, Write write)
{
    // The caller has written the key already; either the value or null follows it, so an absent
    // value still keeps its key.
    if (value)
        write(*value);
    else
        w.null();
}

// The snapshot's object. Every object's keys come in byte order: the records' from the sorted
// writer, the others' as written here.
void write_snapshot(json::Writer& w, Snapshot const& s, Records const& r)
{
    w.begin_object();
    value_or_null(w.key(key::k_away), r.away, [&w](Away const& away) { write_away(w, away); });
    w.key(key::k_away_left_ms).uint(s.away_left_ms);
    w.key(key::k_bank_ms).uint(s.bank_ms);
    w.key(key::k_cap_ms).uint(s.cap_ms);
    w.key(key::k_earned_ms_today).uint(s.earned_ms_today);
    value_or_null(w.key(key::k_front), s.front, [&w](FrontApp const& front) {
        w.begin_object();
        w.key(names::front::k_app).string(front.app);
        w.key(names::front::k_list).string(list_name(front.list));
        w.end_object();
    });
    w.key(key::k_level).string(level_name(s.level));
    value_or_null(w.key(key::k_lock_kind), s.lock_kind, [&w](LockKind kind) { w.string(lock_kind_name(kind)); });
    value_or_null(w.key(key::k_lock_text), s.lock_text, [&w](std::string const& text) { w.string(text); });
    value_or_null(w.key(key::k_lock_until), s.lock_until, [&w](u64 until) { w.uint(until); });
    w.key(key::k_locked_now).boolean(s.locked_now);
    w.key(key::k_play_ms_today).uint(s.play_ms_today);
    write_texts(w, key::k_playing, r.playing);
    w.key(key::k_pocket_left_ms).uint(s.pocket_left_ms);
    write_prefs(w.key(key::k_prefs), r.prefs);
    write_removals(w, key::k_removals, r.removals);
    write_windows(w, key::k_schedule, r.schedule);
    w.key(key::k_scheduled_now).boolean(s.scheduled_now);
    write_app_rules(w, key::k_sealed, r.sealed);
    write_texts(w, key::k_sealed_sites, r.sealed_sites);
    w.key(key::k_setup_done).boolean(s.setup_done);
    write_removals(w, key::k_site_removals, r.site_removals);
    write_stretches(w, key::k_today_log, r.today_log);
    // Each visit is written inline, its keys already in byte order.
    w.key(key::k_visits).begin_array();
    for (VisitStatus const& visit : s.visits) {
        w.begin_object();
        w.key(names::visit::k_app).string(visit.app);
        w.key(names::visit::k_left_ms).uint(visit.left_ms);
        w.key(names::visit::k_limited).boolean(visit.limited);
        w.key(names::visit::k_pocket).boolean(visit.pocket);
        w.end_object();
    }
    w.end_array();
    write_app_rules(w, key::k_work, r.work);
    value_or_null(w.key(key::k_work_app), s.work_app, [&w](AppRule const& rule) { write_app_rule(w, rule); });
    w.key(key::k_work_for_next_ms).uint(s.work_for_next_ms);
    w.key(key::k_work_min).uint(s.work_min);
    w.key(key::k_work_ms_today).uint(s.work_ms_today);
    write_texts(w, key::k_work_sites, r.work_sites);
    w.end_object();
}

void write_event(json::Writer& w, Event const& event)
{
    w.begin_object();
    w.key(names::event::k_app).string(event.app);
    // Only a warning carries how much time is left.
    if (event.type == EventType::Warning)
        w.key(names::event::k_left_ms).uint(event.left_ms);
    w.key(names::event::k_type).string(names::event_type_name(event.type));
    w.end_object();
}

// Answers are written compactly with sorted keys, in two passes (see json::write_text).
template<typename Write>
std::string answer_text(Write&& write, std::string buffer = {})
{
    return json::write_text(json::Writer::Layout::Compact, json::Writer::Keys::Sorted, std::forward<Write>(write), std::move(buffer));
}

json::Value read_back(std::string const& text)
{
    auto value = json::parse(text);
    // The text comes straight from the writer, so parsing should not fail; with asserts off a
    // default Value is returned.
    assert(value.ok());
    return value.ok() ? std::move(*value) : json::Value();
}

}

u64 work_for_next_ms(u64 bank_ms, Prefs const& prefs)
{
    // rate is work_min per 10 minutes of play. Example: cap 120 min (7,200,000), bank 6,900,000,
    // work_min 20 gives target 7,200,000, gap 300,000, rate 2.0 and 600,000 ms of work.
    u64 cap = minutes_to_ms(prefs.cap_min);
    u64 target = std::min(sat_add(bank_ms, k_next_play_ms), cap);
    // A bank at or above the cap gives a gap, and so a result, of 0.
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
    // worked_out leaves the copied lists empty; they are filled from the same state below.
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

json::Value snapshot_to_value(Snapshot const& s)
{
    // Written as text and parsed back, so this value matches the snapshot inside a status answer.
    return read_back(answer_text([&s](json::Writer& w) { write_snapshot(w, s, records_of(s)); }));
}

std::string status_reply_text(Engine const& engine, u64 since, u64 t, u64 extension_seen_at, std::string buffer)
{
    // Both parts are read from the engine within this call, so the references stay valid while the
    // caller holds the state lock.
    Snapshot const worked = worked_out(engine, t);
    // The records go into the answer straight from the state, without a snapshot's copy.
    Records const records = records_of(engine);
    return answer_text([&](json::Writer& w) {
        w.begin_object();
        w.key(names::k_events).begin_array();
        // Only events numbered after since are sent. Example: since 7 sends 8 onward from the
        // events still kept.
        for (auto const& [seq, event] : engine.event_log) {
            if (seq > since)
                write_event(w, event);
        }
        w.end_array();
        w.key(names::k_extension_seen_at).uint(extension_seen_at);
        // next_seq is the number the next event will get, so the newest one is next_seq - 1; a
        // next_seq of 0 gives 0 instead of wrapping to the u64 maximum.
        w.key(names::k_seq).uint(engine.next_seq == 0 ? u64 { 0 } : engine.next_seq - 1);
        write_snapshot(w.key(names::k_snapshot), worked, records);
        w.key(names::k_started_after_boot_ms).uint(engine.started_after_boot_ms);
        w.end_object();
    }, std::move(buffer));
}

json::Value status_reply(Engine const& engine, u64 since, u64 t, u64 extension_seen_at)
{
    // The same text as status_reply_text, parsed back into a value.
    return read_back(status_reply_text(engine, since, t, extension_seen_at));
}

}
