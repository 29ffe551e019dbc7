#include "core/engine/clock_reading.h"

#include "core/engine/saturating.h"
#include "core/text/unicode.h"

namespace dorv {

void set_clock(Engine& engine, u16 minute, u64 boot_secs)
{
    engine.minute_of_week = static_cast<u16>(minute % k_minutes_per_week);
    engine.boot_secs = boot_secs;

    // A restart lock remembers the boot time it was set in; a later boot time means the PC
    // has restarted since. A lock set without a known boot time (0) never ends this way.
    LockKey& key = engine.saved.lock_key;
    if (key.kind == LockKind::Restart && key.boot != 0
        && boot_secs > sat_add(key.boot, k_restart_slack_secs)) {
        engine.saved.lock_until.reset();
        key = LockKey {};
    }
}

bool in_schedule(Engine const& engine)
{
    if (!engine.minute_of_week)
        return false;
    u32 const m = *engine.minute_of_week;
    u32 const day = (m / 1440) % 7;
    u32 const t = m % 1440;
    u32 const previous_day = day == 0 ? 6 : day - 1;
    for (Window const& w : engine.saved.schedule) {
        bool const on_day = (w.days >> day) & 1;
        if (w.from_min < w.to_min) {
            if (on_day && w.from_min <= t && t < w.to_min)
                return true;
        } else {
            // Runs over midnight: the early-morning part belongs to the day it started on.
            bool const on_previous_day = (w.days >> previous_day) & 1;
            if ((on_day && t >= w.from_min) || (t < w.to_min && on_previous_day))
                return true;
        }
    }
    return false;
}

bool lock_on(Engine const& engine, u64 now)
{
    return engine.saved.lock_until && now < *engine.saved.lock_until;
}

bool locked_now(Engine const& engine, u64 now) { return lock_on(engine, now) || in_schedule(engine); }

bool lock_in_force_at(Engine const& engine, u64 now)
{
    return engine.saved.level == Level::Locked || locked_now(engine, now);
}

bool check_sentence(std::optional<std::string> const& sentence)
{
    if (!sentence)
        return false;
    return trim_white_space(*sentence) == k_sentence;
}

bool report_fresh(ForegroundReport const& report, u64 now)
{
    return sat_sub(now, report.received_at) <= k_report_fresh_ms;
}

}
