/*
 * Implements the request handlers that change the user's rules. Each handler checks the request
 * against limits, then writes the change straight into engine.saved. Stricter changes go through
 * at once. Easier ones are refused while locked_now, and on levels other than gentle they also
 * need the sentence. Lowering the level needs the sentence on every level. Program unseals are not
 * applied here but queued as Removals with a due time.
 */
#include "core/engine/lists.h"

#include "core/apps/rules.h"
#include "core/engine/bank.h"
#include "core/engine/clock_reading.h"
#include "core/engine/saturating.h"
#include "core/engine/sites.h"

#include <algorithm>

namespace dorv {

namespace {

constexpr char const* k_not_sealed = " isn't sealed.";
constexpr char const* k_unseal_locked = "Dorv is locked. Nothing can be unsealed until the lock ends.";
constexpr char const* k_type_sentence_to_unseal = "Type the sentence exactly to unseal.";
constexpr char const* k_type_sentence_to_ease = "Type the sentence exactly to make Dorv easier.";
constexpr char const* k_level_locked = "Dorv is locked. The level can't go down until the lock ends.";
constexpr char const* k_prefs_locked = "Dorv is locked. That change makes it easier, so it waits until the lock ends.";
constexpr char const* k_already_set_up = "Dorv is already set up. Change things on Home.";
constexpr char const* k_pick_a_day = "Pick at least one day.";
constexpr char const* k_times_differ = "Pick a start and an end time that differ.";
constexpr char const* k_windows_full = "Up to 20 time ranges.";
constexpr char const* k_window_gone = "That time range is gone already.";
constexpr char const* k_window_locked = "Dorv is locked. Time ranges can be removed once it's unlocked.";

constexpr u64 k_max_unseal_wait_min = 1440;
constexpr u64 k_max_emergency_min = 15;
constexpr u64 k_min_work_min = 10;
constexpr u64 k_max_work_min = 60;
constexpr u64 k_min_cap_min = 30;
constexpr u64 k_max_cap_min = 480;
constexpr u64 k_max_warn_min = 10;
constexpr u16 k_minutes_per_day = 1440;

// Whether the new settings loosen any rule that the bank and the unseal wait enforce.
bool easier(Prefs const& now_prefs, Prefs const& next)
{
    // Each field is compared in the direction that loosens it: a shorter unseal wait, more
    // emergency minutes, a cheaper work price or a bigger cap.
    return next.unseal_wait_min < now_prefs.unseal_wait_min
        || next.emergency_min > now_prefs.emergency_min
        || next.work_min < now_prefs.work_min
        || next.cap_min > now_prefs.cap_min;
}

void take_prefs(Saved& saved, Prefs const& prefs)
{
    saved.prefs = prefs;
    // A smaller cap cuts the bank at once.
    saved.bank.bank_ms = std::min(saved.bank.bank_ms, cap_ms(prefs));
}

}

Status validate_prefs(Prefs const& prefs)
{
    // The first limit broken is the one reported; no field is clamped into range.
    if (prefs.unseal_wait_min > k_max_unseal_wait_min)
        return Status::failure("The unseal wait can be up to 24 hours.");
    if (prefs.emergency_min > k_max_emergency_min)
        return Status::failure("Emergency minutes can be up to 15 a day.");
    if (prefs.work_min < k_min_work_min || prefs.work_min > k_max_work_min)
        return Status::failure("10 minutes of play can cost 10 to 60 minutes of work.");
    if (prefs.cap_min < k_min_cap_min || prefs.cap_min > k_max_cap_min)
        return Status::failure("The bank can hold 30 minutes to 8 hours.");
    if (prefs.warn_min > k_max_warn_min)
        return Status::failure("The heads-up can be up to 10 minutes before.");
    return {};
}

Status add_rule(Engine& engine, request::Add const& req, u64)
{
    // The time is unused, and whether the rule is accepted is up to add_app_rule.
    return add_app_rule(engine, req.list, req.app);
}

Status queue_unseal(Engine const& engine, std::vector<Removal>& removals, std::string const& name,
    std::optional<std::string> const& sentence, u64 now)
{
    auto const& saved = engine.saved;
    // The lock is checked before the sentence, so while locked even a correct sentence is refused
    // with the lock message.
    if (locked_now(engine, now))
        return Status::failure(k_unseal_locked);
    if (saved.level != Level::Gentle && !check_sentence(sentence))
        return Status::failure(k_type_sentence_to_unseal);

    // A second request for a name already queued changes nothing, so repeating it can neither push
    // the due time later nor pull it earlier.
    bool queued = std::any_of(removals.begin(), removals.end(), [&](Removal const& r) { return r.app == name; });
    if (queued)
        return {};
    // Example: with unseal_wait_min 60 at now 1000, at is 1000 + 3600000; on gentle the removal is
    // due at now.
    u64 at = saved.level == Level::Gentle ? now : sat_add(now, minutes_to_ms(saved.prefs.unseal_wait_min));
    removals.push_back(Removal { name, at });
    return {};
}

Status remove_rule(Engine& engine, request::Remove const& req, u64 now)
{
    auto& saved = engine.saved;
    // The work list is changed at once with no lock or sentence check; every rule with that exact
    // name goes, and a name not on the list still succeeds.
    if (req.list == List::Work) {
        std::erase_if(saved.work, [&](AppRule const& r) { return r.name == req.app; });
        return {};
    }

    // Only sealed names can be queued; an unknown name is refused here, before queue_unseal.
    if (!find_app_rule(saved.sealed, req.app))
        return Status::failure(req.app + k_not_sealed);
    return queue_unseal(engine, saved.removals, req.app, req.sentence, now);
}

Status cancel_remove_rule(Engine& engine, request::CancelRemove const& req, u64)
{
    // Dropping a queued unseal needs no check and succeeds even when nothing was queued for that
    // name.
    std::erase_if(engine.saved.removals, [&](Removal const& r) { return r.app == req.app; });
    return {};
}

Status set_level_rule(Engine& engine, request::SetLevel const& req, u64 now)
{
    auto& saved = engine.saved;
    // Levels compare by their enum order: a level not below the current one, the same one
    // included, is taken at once.
    if (req.level >= saved.level) {
        saved.level = req.level;
        return {};
    }
    // Lowering the level needs the sentence on every level, gentle included.
    if (locked_now(engine, now))
        return Status::failure(k_level_locked);
    if (!check_sentence(req.sentence))
        return Status::failure(k_type_sentence_to_ease);
    saved.level = req.level;
    return {};
}

Status set_prefs_rule(Engine& engine, request::SetPrefs const& req, u64 now)
{
    auto& saved = engine.saved;
    // Limits are checked first, so an out-of-range value is refused even when the change is
    // stricter.
    if (auto valid = validate_prefs(req.prefs); !valid)
        return valid;
    // A change that tightens some fields and loosens another counts as easier and needs the full
    // check.
    if (easier(saved.prefs, req.prefs)) {
        if (locked_now(engine, now))
            return Status::failure(k_prefs_locked);
        if (saved.level != Level::Gentle && !check_sentence(req.sentence))
            return Status::failure(k_type_sentence_to_ease);
    }
    take_prefs(saved, req.prefs);
    return {};
}

Status setup_rule(Engine& engine, request::Setup const& req, u64 now)
{
    auto& saved = engine.saved;
    // Setup runs only once: the done flag, any existing work rule or a running lock refuses it.
    if (saved.setup_done || !saved.work.empty() || locked_now(engine, now))
        return Status::failure(k_already_set_up);
    if (auto valid = validate_prefs(req.prefs); !valid)
        return valid;

    // Level and settings are stored before the lists are filled, and the done flag is set
    // afterwards even if every entry was refused.
    saved.level = req.level;
    take_prefs(saved, req.prefs);
    // The answers are added one by one; one that a list refuses is skipped, the rest go on.
    for (auto const& rule : req.sealed)
        (void)add_app_rule(engine, List::Sealed, rule);
    for (auto const& rule : req.work)
        (void)add_app_rule(engine, List::Work, rule);
    for (auto const& site : req.sealed_sites)
        (void)add_site(engine, List::Sealed, site, now);
    for (auto const& site : req.work_sites)
        (void)add_site(engine, List::Work, site, now);
    saved.setup_done = true;
    return {};
}

Status add_window_rule(Engine& engine, request::AddWindow const& req, u64)
{
    auto const& w = req.window;
    // days is a bit mask with one bit per day of the week, so 1 to 127 means at least one day and
    // no bit beyond the seventh.
    if (w.days < 1 || w.days > 127)
        return Status::failure(k_pick_a_day);
    // Minutes run 0 to 1439; a start after the end runs over midnight, so from 1320 to 420 covers
    // 22:00 to 07:00.
    if (w.from_min >= k_minutes_per_day || w.to_min >= k_minutes_per_day || w.from_min == w.to_min)
        return Status::failure(k_times_differ);
    // Adding a range needs no lock or sentence check; only the count is limited.
    if (engine.saved.schedule.size() >= k_max_windows)
        return Status::failure(k_windows_full);
    engine.saved.schedule.push_back(w);
    return {};
}

Status remove_window_rule(Engine& engine, request::RemoveWindow const& req, u64 now)
{
    auto& schedule = engine.saved.schedule;
    // The index is checked before the lock, so a stale index reports the range gone even while
    // locked.
    if (req.index >= schedule.size())
        return Status::failure(k_window_gone);
    if (locked_now(engine, now))
        return Status::failure(k_window_locked);
    if (engine.saved.level != Level::Gentle && !check_sentence(req.sentence))
        return Status::failure(k_type_sentence_to_ease);
    // Erasing shifts the later ranges down by one, so an index a client held for one of them now
    // points one past it.
    schedule.erase(schedule.begin() + static_cast<std::ptrdiff_t>(req.index));
    return {};
}

}
