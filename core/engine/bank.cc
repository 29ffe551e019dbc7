/*
 * Keeps the guard's daily counters. accrue_work turns work into banked play under a cap, roll_day
 * closes a finished day into a bounded history and zeroes today's totals, and record_stretch
 * appends to or extends today's timeline.
 */
#include "core/engine/bank.h"

#include "core/engine/saturating.h"


namespace dorv {

void accrue_work(BankState& bank, u64 worked_ms, double rate, u64 cap_ms)
{
    if (worked_ms == 0)
        return;
    // Credit is the play time the work buys, added to the current bank: with work_min 30 the rate
    // is 3.0, so 1800000 ms of work adds 600000 ms.
    double x = static_cast<double>(worked_ms) / rate + static_cast<double>(bank.bank_ms);
    double const cap = static_cast<double>(cap_ms);
    // std::min would keep a NaN (a rate of 0 over 0 work cannot happen, but 0/0 must not
    // reach the bank); a NaN rounds to 0 below and so earns nothing.
    if (x > cap)
        x = cap;
    u64 const credited = round_to_u64(x);
    // The bank only rises here, and earned_ms_today counts just the part the cap let through; work
    // done with a full bank earns nothing but still adds to work_ms_today.
    if (credited > bank.bank_ms) {
        bank.earned_ms_today = sat_add(bank.earned_ms_today, credited - bank.bank_ms);
        bank.bank_ms = credited;
    }
    bank.work_ms_today = sat_add(bank.work_ms_today, worked_ms);
}

bool day_earlier(std::string_view a, std::string_view b) { return a < b; }

void roll_day(BankState& bank, std::string_view today)
{
    if (!day_earlier(bank.day, today))
        return;
    // An empty stored day starts the first day without writing a history entry.
    if (!bank.day.empty()) {
        bank.history.push_back(DayLog {
            .day = bank.day,
            .work_ms = bank.work_ms_today,
            .play_ms = bank.play_ms_today,
            .bank_end_ms = bank.bank_ms,
            .opens = bank.opens_today,
            .earned_ms = bank.earned_ms_today,
            .pocket_ms = bank.pocket_used_ms,
            .tries = bank.tries_today,
        });
        // History keeps the newest 28 days; older entries are dropped from the front.
        if (bank.history.size() > k_history_max)
            bank.history.erase(bank.history.begin(),
                bank.history.begin() + static_cast<std::ptrdiff_t>(bank.history.size() - k_history_max));
    }
    bank.day = std::string(today);
    bank.pocket_used_ms = 0;
    bank.work_ms_today = 0;
    bank.play_ms_today = 0;
    bank.earned_ms_today = 0;
    bank.away_ms_today = 0;
    bank.opens_today.clear();
    bank.tries_today.clear();
}

bool take_day_back(BankState& bank, std::string_view today)
{
    if (!day_earlier(today, bank.day))
        return false;
    bank.day = std::string(today);
    return true;
}

void record_stretch(Engine& engine, u64 now, u64 d, List list, std::string_view app)
{
    if (d == 0)
        return;
    u64 const from = sat_sub(now, d);
    auto& log = engine.saved.today_log;
    if (!log.empty()) {
        Stretch& last = log.back();
        // Example: last.to 1000000, now 1150000 and d 30000 give from 1120000, exactly two minutes
        // after, so the last stretch extends to 1150000.
        if (last.list == list && last.app == app && from <= sat_add(last.to, k_stretch_merge_ms)) {
            last.to = now;
            return;
        }
    }
    log.push_back(Stretch { .from = from, .to = now, .list = list, .app = std::string(app) });
    if (log.size() > k_today_log_max)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - k_today_log_max));
}

double work_rate(Prefs const& prefs) { return static_cast<double>(prefs.work_min) / 10.0; }

u64 cap_ms(Prefs const& prefs) { return minutes_to_ms(prefs.cap_min); }

}
