#pragma once

// The largest state the guard lets a user build, near enough: both program lists full (500
// rules), every rule with ten exe names, and every name, exe name and path at its limit of 260
// characters; the site lists full with names at their limit, a full day's timeline, four weeks
// of history, all the weekly time ranges, a text lock. Some 3.6 MB as guard.json. A few texts
// carry what the writers must escape or pass through: quotation marks, backslashes, control
// characters, non-ASCII letters. The same every time, so a writer's output can be checked
// byte for byte against an earlier one.

#include "core/engine/engine.h"
#include "core/model/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorv::test {

// `prefix` padded with `fill` (or cut) to exactly `length` characters, the last `tail` of
// them kept for `suffix`.
inline std::string text_at_limit(std::string const& prefix, char fill, std::string const& suffix = "", std::size_t length = 260)
{
    std::string out = prefix;
    if (out.size() + suffix.size() < length)
        out.append(length - suffix.size() - out.size(), fill);
    out.resize(length - suffix.size());
    return out + suffix;
}

// A fingerprint of a long text (64-bit FNV-1a), to pin a writer's output without keeping
// megabytes of it in the sources.
inline std::uint64_t text_fingerprint(std::string_view text)
{
    std::uint64_t h = 14695981039346656037u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211u;
    }
    return h;
}

inline AppRule large_state_rule(char const* list, std::size_t i)
{
    std::string const tag = std::string(list) + " " + std::to_string(i);
    AppRule rule;
    // Every 50th name holds what the writers escape; every 70th is not ASCII (two bytes a letter).
    std::string name = "Program " + tag;
    if (i % 50 == 7)
        name += " \"quoted\" back\\slash tab\t line\nfeed \x1f";
    if (i % 70 == 3)
        name += " \xc3\xa9t\xc3\xa9 \xe2\x82\xac";
    rule.name = text_at_limit(name + " ", 'n');
    for (int x = 0; x < 10; ++x)
        rule.exes.push_back(text_at_limit(std::string(list) + std::to_string(i) + "-" + std::to_string(x) + "-", 'e', ".exe"));
    if (i % 10 != 9)
        rule.path = text_at_limit("C:\\Programs\\" + tag + "\\", 'p', "\\game.exe");
    return rule;
}

inline Saved large_saved()
{
    Saved s;
    s.bank.bank_ms = 18446744073709551615u;
    s.bank.pocket_used_ms = 120000;
    s.bank.day = "2024-05-28";
    s.bank.work_ms_today = 9000000;
    s.bank.play_ms_today = 1800000;
    s.bank.earned_ms_today = 3600000;
    s.bank.away_ms_today = 600000;
    for (std::size_t i = 0; i < 500; i += 25) {
        s.bank.opens_today[large_state_rule("sealed", i).name] = static_cast<u32>(i);
        s.bank.tries_today[large_state_rule("sealed", i + 1).name] = 4294967295u;
    }
    for (u64 d = 0; d < 28; ++d) {
        DayLog day;
        day.day = "2024-04-" + std::to_string(10 + d % 20);
        day.work_ms = 14400000 + d * 1000;
        day.play_ms = 3600000;
        day.bank_end_ms = 600000 + d;
        day.earned_ms = 5760000;
        day.pocket_ms = 60000;
        for (std::size_t i = 0; i < 3; ++i) {
            day.opens[large_state_rule("sealed", d * 3 + i).name] = static_cast<u32>(i + 1);
            day.tries[large_state_rule("sealed", d * 5 + i).name] = static_cast<u32>(d);
        }
        s.bank.history.push_back(std::move(day));
    }
    for (std::size_t i = 0; i < 500; ++i) {
        s.sealed.push_back(large_state_rule("sealed", i));
        s.work.push_back(large_state_rule("work", i));
    }
    for (std::size_t i = 0; i < 5; ++i)
        s.visits.push_back(Visit { s.sealed[i].name, i % 2 == 1, i % 3 == 0 ? std::optional<u64>() : std::optional<u64>(1800000), 420000 + i, i == 4, 1716900000000 + i });
    for (std::size_t i = 0; i < 500; i += 10)
        s.removals.push_back(Removal { s.sealed[i].name, 1716901000000 + i });
    s.browsers_sealed = true;
    s.last_work_app = s.work[250].name;
    s.level = Level::Locked;
    s.lock_until = 1716990000000;
    s.prefs.work_min = 30;
    s.prefs.seal_style = SealStyle::Card;
    s.prefs.timer_corner = TimerCorner::BottomLeft;
    s.setup_done = true;
    for (u64 i = 0; i < 600; ++i) {
        u64 const from = 1716800000000 + i * 120000;
        s.today_log.push_back(Stretch { from, from + 60000, i % 3 == 0 ? List::Sealed : List::Work,
            i % 3 == 0 ? s.sealed[i % 500].name : s.work[i % 500].name });
    }
    s.lock_key = LockKey { LockKind::Text, text_at_limit("", 'x', "", 200), "", "", 0 };
    for (u16 i = 0; i < 20; ++i)
        s.schedule.push_back(Window { static_cast<u8>(1 + i * 6), static_cast<u16>(i * 70), static_cast<u16>(1439 - i * 50) });
    for (std::size_t i = 0; i < 60; ++i) {
        s.sealed_sites.push_back(text_at_limit("video" + std::to_string(i) + ".", 's', ".example", 253));
        s.work_sites.push_back(text_at_limit("docs" + std::to_string(i) + ".", 'w', ".example", 253));
    }
    for (std::size_t i = 0; i < 60; i += 6)
        s.site_removals.push_back(Removal { s.sealed_sites[i], 1716902000000 + i });
    s.sites_at = 1716800000000;
    s.away = Away { 1716850000000, 30, 120000 };
    return s;
}

// An engine on that state as it runs: a fresh report of a sealed program in front, the
// programs being played, the fifty kept events.
inline Engine large_engine(u64 now)
{
    Engine engine = new_engine(large_saved());
    engine.report = ForegroundReport { engine.saved.sealed[3].exes[0], {}, 0, now };
    for (std::size_t i = 0; i < 5; ++i)
        engine.playing.push_back(engine.saved.sealed[i].name);
    for (u64 seq = 1; seq <= 50; ++seq) {
        auto const type = static_cast<EventType>(seq % 4);
        engine.event_log.emplace_back(seq, Event { type, engine.saved.sealed[seq * 7].name, type == EventType::Warning ? u64 { 60000 } : u64 { 0 } });
    }
    engine.next_seq = 51;
    engine.minute_of_week = 600;
    return engine;
}

}
