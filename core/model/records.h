#pragma once

// The guard's plain records: what the requests, the state file guard.json and the answers
// share, and the records that only the state holds. Pure values, no behaviour; the JSON
// forms live in records_json.h and saved.h.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorv {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Enumerations are held as their position in declared order.
enum class List : u8 { Sealed = 0, Work = 1 };
enum class Level : u8 { Gentle = 0, Firm = 1, Locked = 2 };
enum class SealStyle : u8 { Full = 0, Card = 1 };
enum class TimerCorner : u8 { TopRight = 0, TopLeft = 1, BottomRight = 2, BottomLeft = 3 };

// A program on a list. `exes` are exe file names (lower case once the rules have taken them).
struct AppRule {
    std::string name;
    std::vector<std::string> exes;
    std::optional<std::string> path;
    bool operator==(AppRule const&) const = default;
};

struct Prefs {
    u64 unseal_wait_min { 10 };
    u64 emergency_min { 5 };
    u64 work_min { 25 };
    u64 cap_min { 120 };
    u64 warn_min { 1 };
    SealStyle seal_style { SealStyle::Full };
    bool timer { true };
    TimerCorner timer_corner { TimerCorner::TopRight };
    bool notify { true };
    bool operator==(Prefs const&) const = default;
};

// A weekly locked time range: `days` bit 0 = Monday … bit 6 = Sunday; minutes after local
// midnight; from_min >= to_min runs over midnight.
struct Window {
    u8 days { 0 };
    u16 from_min { 0 };
    u16 to_min { 0 };
    bool operator==(Window const&) const = default;
};

// A queued unseal of a program (by rule name) or a site (by host name).
struct Removal {
    std::string app;
    u64 at { 0 };
    bool operator==(Removal const&) const = default;
};

// One entry of today's timeline.
struct Stretch {
    u64 from { 0 };
    u64 to { 0 };
    List list { List::Sealed };
    std::string app;
    bool operator==(Stretch const&) const = default;
};

// A running away-from-the-PC period.
struct Away {
    u64 from { 0 };
    u64 minutes { 0 };
    u64 counted_ms { 0 };
    bool operator==(Away const&) const = default;
};

// Program name -> count, ordered by the bytes of the name.
using CountMap = std::map<std::string, u32>;

// One finished day in the history.
struct DayLog {
    std::string day;
    u64 work_ms { 0 };
    u64 play_ms { 0 };
    u64 bank_end_ms { 0 };
    CountMap opens;
    u64 earned_ms { 0 };
    u64 pocket_ms { 0 };
    CountMap tries;
    bool operator==(DayLog const&) const = default;
};

// The bank and today's counters.
struct BankState {
    u64 bank_ms { 0 };
    u64 pocket_used_ms { 0 };
    CountMap opens_today;
    std::string day; // "%Y-%m-%d", empty until the first rollover
    u64 work_ms_today { 0 };
    u64 play_ms_today { 0 };
    u64 earned_ms_today { 0 };
    CountMap tries_today;
    u64 away_ms_today { 0 };
    std::vector<DayLog> history; // oldest first, at most 28
    bool operator==(BankState const&) const = default;
};

// An open visit of a sealed program.
struct Visit {
    std::string app;
    bool pocket { false };
    std::optional<u64> limit_ms;
    u64 played_ms { 0 };
    bool warned { false };
    u64 seen_at { 0 };
    bool operator==(Visit const&) const = default;
};

// How the current lock may end early.
enum class LockKind : u8 { Time = 0, Text = 1, Password = 2, Restart = 3 };
struct LockKey {
    LockKind kind { LockKind::Time };
    std::string text; // Text
    std::string salt; // Password
    std::string hash; // Password: 64 lower-case hex digits of SHA-256(salt, 0, password)
    u64 boot { 0 };   // Restart: boot time in seconds since 1970 when the lock was set
    bool operator==(LockKey const&) const = default;
};

// The whole persisted state, the content of guard.json.
struct Saved {
    BankState bank;
    std::vector<AppRule> sealed;
    std::vector<AppRule> work;
    std::vector<Visit> visits;
    std::vector<Removal> removals;
    bool browsers_sealed { false };
    std::optional<std::string> last_work_app;
    Level level { Level::Firm };
    std::optional<u64> lock_until;
    Prefs prefs;
    bool setup_done { false };
    std::vector<Stretch> today_log;
    LockKey lock_key;
    std::vector<Window> schedule;
    std::vector<std::string> sealed_sites;
    std::vector<std::string> work_sites;
    std::vector<Removal> site_removals;
    u64 sites_at { 0 };
    std::optional<Away> away;
    bool operator==(Saved const&) const = default;
};

}
