/*
 * Builds, by value, a filled-in Saved for the benchmarks to use as a typical user's state, so each
 * caller gets a separate copy it can change or save.
 */
#pragma once

// States the benchmarks share.

#include "core/model/records.h"

#include <string>

namespace dorv::bench {

// A state as it looks after four weeks of use: a dozen rules, full history, open visits.
inline Saved realistic_state()
{
    Saved s;
    s.bank.bank_ms = 2400000;
    s.bank.pocket_used_ms = 120000;
    s.bank.day = "2024-05-28";
    s.bank.work_ms_today = 9000000;
    s.bank.play_ms_today = 1800000;
    s.bank.earned_ms_today = 3600000;
    s.bank.opens_today = { { "Game One", 3 }, { "Video Player", 1 } };
    s.bank.tries_today = { { "Game One", 7 }, { "Game Two", 2 } };
    for (int d = 0; d < 28; ++d) {
        DayLog day;
        // d % 20 keeps the day number within 10..29, so d = 25 gives "2024-04-15", the same day
        // string as d = 5.
        day.day = "2024-04-" + std::to_string(10 + d % 20);
        // Adding d seconds makes each day's work time differ: d = 3 gives 14403000.
        day.work_ms = 14400000 + static_cast<u64>(d) * 1000;
        day.play_ms = 3600000;
        day.bank_end_ms = 600000;
        day.opens = { { "Game One", 2 }, { "Game Two", 1 } };
        day.earned_ms = 5760000;
        day.pocket_ms = 60000;
        day.tries = { { "Game One", 4 } };
        s.bank.history.push_back(day);
    }
    for (int i = 0; i < 6; ++i) {
        // Each sealed rule has two exe names and a path; each work rule below has one exe name and
        // no path.
        s.sealed.push_back(AppRule { "Game " + std::to_string(i), { "game" + std::to_string(i) + ".exe", "launcher" + std::to_string(i) + ".exe" },
            std::string("C:\\Program Files\\Game") + std::to_string(i) + "\\game.exe" });
        s.work.push_back(AppRule { "Tool " + std::to_string(i), { "tool" + std::to_string(i) + ".exe" }, std::nullopt });
    }
    s.visits.push_back(Visit { "Game 1", false, 1800000u, 420000, false, 1716900000000 });
    s.removals.push_back(Removal { "Game 5", 1716901000000 });
    s.browsers_sealed = true;
    s.last_work_app = "Tool 2";
    s.prefs.work_min = 30;
    s.setup_done = true;
    // Forty 55-second stretches, one a minute; the 14 with i divisible by 3 are sealed "Game 1",
    // the rest work "Tool 2".
    for (int i = 0; i < 40; ++i)
        s.today_log.push_back(Stretch { 1716800000000 + static_cast<u64>(i) * 60000, 1716800000000 + static_cast<u64>(i) * 60000 + 55000,
            i % 3 == 0 ? List::Sealed : List::Work, i % 3 == 0 ? "Game 1" : "Tool 2" });
    s.lock_key = LockKey { LockKind::Text, std::string(200, 'x'), "", "", 0 };
    s.lock_until = 1716990000000;
    s.schedule = { Window { 31, 540, 1020 }, Window { 127, 1320, 420 } };
    s.sealed_sites = { "video.example", "social.example", "news.example" };
    s.work_sites = { "docs.example", "mail.example" };
    s.sites_at = 1716800000000;
    return s;
}

}
