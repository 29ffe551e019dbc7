#pragma once

// The guard's whole working state: the persisted Saved record plus the fields that live only
// while the guard runs. Pure data and pure functions: no clock reads, no locks, no I/O. The
// caller (guard/) holds the state lock around every use.

#include "core/model/records.h"
#include "core/model/status_answer.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorv {

// A notice for the tray app. Its kinds are the ones the status answer names, so the guard
// that records them and the app that reads them share one list.
using EventType = status_answer::EventType;
struct Event {
    EventType type { EventType::Sealed };
    std::string app;
    u64 left_ms { 0 }; // Warning only
    bool operator==(Event const&) const = default;
};

// The engine's copy of the tray app's latest activity report.
struct ForegroundReport {
    std::optional<std::string> front_exe;
    std::vector<std::string> visible_exes; // sorted by bytes, no duplicates
    u64 idle_ms { 0 };
    u64 received_at { 0 };
};

// A report counts only while it is at most this old.
inline constexpr u64 k_report_fresh_ms = 10000;

// The exe names of a rule list, for finding a process's rules in a few lookups however long
// the list is. See build_exe_index in core/apps/rules.h.
struct ExeIndex {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
    };
    using Positions = std::unordered_map<std::string, std::vector<u32>, Hash, std::equal_to<>>;
    std::vector<std::vector<std::string>> built_from; // each rule's exe names, in list order
    Positions exact; // exe name -> positions of the rules naming it
    Positions stems; // "x" of an exe "x.exe" -> positions of those rules
    std::vector<std::size_t> stem_lengths; // of the keys of `stems`, rising, each once
    std::size_t longest_exe { 0 }; // the length of the longest exe name
};

struct Engine {
    Saved saved;

    // Run-time only; never written to guard.json.
    std::optional<ForegroundReport> report;
    std::optional<u64> last_tick_at;
    std::vector<std::string> playing;
    std::deque<std::pair<u64, Event>> event_log; // the last 50, oldest first
    u64 next_seq { 1 };
    // When this run of the guard started, in ms since the system did (platform::Clock's
    // since_boot_ms, which never steps), set at its start.
    u64 started_after_boot_ms { 0 };
    std::map<std::string, u64> last_closed_at;
    std::vector<u64> wrong_password_at;
    u64 boot_secs { 0 };
    std::optional<u16> minute_of_week;
    ExeIndex sealed_index; // of saved.sealed; the pass rebuilds it when the list has changed
};

// The engine for a loaded state: no report, never ticked, no events, first event number 1,
// no minute of the week known yet.
Engine new_engine(Saved saved);

// The sentence a user types to make the rules easier.
inline constexpr char const* k_sentence = "N rz ayadjbst oi bhsy cfcz vzfybh jpg dvepol.";

}
