/*
 * Checks and carries out four rule requests: opening and ending a visit of a sealed program, and
 * starting and ending an away period. Each returns a failure Status carrying a user-facing text
 * when a check fails, and an empty success otherwise. open_rule and end_rule only add or remove
 * Visit records and touch last_closed_at. start_away_rule and end_away_rule set and clear the
 * single Away record, and only end_away_rule moves the bank. In each handler the checks run in
 * order and the first failing one decides the text.
 */
#include "core/engine/visits.h"

#include "core/apps/rules.h"
#include "core/engine/bank.h"
#include "core/engine/saturating.h"

#include <algorithm>

namespace dorv {

namespace {

constexpr char const* k_not_sealed = " isn't sealed.";
constexpr char const* k_away_running = "You're working away from the PC. End that first.";
constexpr char const* k_pocket_off_on_locked = "Emergency minutes are off on Locked.";
constexpr char const* k_no_pocket_left = "No emergency minutes left today.";
constexpr char const* k_pick_minutes = "Pick some minutes.";
constexpr char const* k_bank_empty = "The bank is empty. Work earns play: 25 minutes of work buys 10 minutes.";
constexpr char const* k_away_already = "You're already working away from the PC.";
constexpr char const* k_away_length = "Pick between 5 and 120 minutes.";
constexpr char const* k_away_day_full = "Two hours away from the PC already counted today. Work on the PC to earn more.";
constexpr char const* k_not_away = "You aren't working away from the PC.";

}

// Every check comes before any change, so a refused open leaves the engine untouched. A bank visit
// with no minutes given gets no limit and runs until the bank is empty. One with 15 minutes gets a
// limit of 900000 ms.
Status open_rule(Engine& engine, request::Open const& req, u64 now)
{
    auto& saved = engine.saved;
    auto& bank = saved.bank;
    if (!find_app_rule(saved.sealed, req.app))
        return Status::failure(req.app + k_not_sealed);
    if (saved.away)
        return Status::failure(k_away_running);

    std::optional<u64> limit_ms;
    if (req.pocket) {
        if (saved.level == Level::Locked)
            return Status::failure(k_pocket_off_on_locked);
        if (bank.pocket_used_ms >= minutes_to_ms(saved.prefs.emergency_min))
            return Status::failure(k_no_pocket_left);
        // req.minutes is optional, so this is true only when minutes were given and are zero.
        // Leaving them out is allowed.
        if (req.minutes == u64 { 0 })
            return Status::failure(k_pick_minutes);
        // An emergency visit runs until the day's emergency minutes are gone, whatever was asked.
    } else {
        if (bank.bank_ms == 0)
            return Status::failure(k_bank_empty);
        if (req.minutes == u64 { 0 })
            return Status::failure(k_pick_minutes);
        if (req.minutes)
            limit_ms = minutes_to_ms(*req.minutes);
    }

    // Any earlier visit of the same program is replaced, so opening twice leaves one visit for it.
    // The new one starts unwarned, with nothing played and seen now.
    std::erase_if(saved.visits, [&](Visit const& v) { return v.app == req.app; });
    saved.visits.push_back(Visit { req.app, req.pocket, limit_ms, 0, false, now });
    auto& opens = bank.opens_today[req.app];
    opens = sat_inc(opens);
    // Forgetting the last close means the next close of this program counts a try at once, without
    // waiting out the reclose window.
    engine.last_closed_at.erase(req.app);
    return {};
}

// Never fails, even when the app has no visit.
Status end_rule(Engine& engine, request::End const& req, u64)
{
    std::erase_if(engine.saved.visits, [&](Visit const& v) { return v.app == req.app; });
    // The next pass closes the program if it still runs, without counting a try.
    engine.last_closed_at[req.app] = engine.last_tick_at.value_or(0);
    return {};
}

// Starting an away period drops every open visit, so nothing is played while away. counted_ms
// starts at 0 and grows in the watch loop.
Status start_away_rule(Engine& engine, request::StartAway const& req, u64 now)
{
    auto& saved = engine.saved;
    if (saved.away)
        return Status::failure(k_away_already);
    // The length must lie between 5 and 120 minutes inclusive; 4 and 121 are refused.
    if (req.minutes < k_away_min_minutes || req.minutes > k_away_max_minutes)
        return Status::failure(k_away_length);
    if (saved.bank.away_ms_today >= k_away_day_max_ms)
        return Status::failure(k_away_day_full);
    saved.visits.clear();
    saved.away = Away { now, req.minutes, 0 };
    return {};
}

Status end_away_rule(Engine& engine, request::EndAway const& req, u64 now)
{
    auto& saved = engine.saved;
    if (!saved.away)
        return Status::failure(k_not_away);
    // The record is cleared before the worked check, so ending without having worked discards the
    // period with no credit.
    Away away = *saved.away;
    saved.away.reset();
    if (!req.worked)
        return {};

    auto& bank = saved.bank;
    // Credit is the least of the time actually counted, the length asked and what is left of
    // today's away allowance. With 30 minutes asked, 40 counted and 100 already credited today:
    // min(2400000, 1800000, 1200000) = 1200000 ms.
    u64 credit = std::min({ away.counted_ms, minutes_to_ms(away.minutes), sat_sub(k_away_day_max_ms, bank.away_ms_today) });
    if (credit == 0)
        return {};
    accrue_work(bank, credit, work_rate(saved.prefs), cap_ms(saved.prefs));
    bank.away_ms_today = sat_add(bank.away_ms_today, credit);
    record_stretch(engine, now, credit, List::Work, k_away_app);
    return {};
}

}
