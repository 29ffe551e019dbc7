/*
 * Constant forms for the records that requests, the state file and answers share: each field table
 * gives a JSON key, a presence rule and a member accessor, and a Form wraps the table for the
 * readers and writers to walk. The name arrays turn an enumeration's stored position into its
 * text. Because the forms are constexpr, each one's byte order of keys is worked out at compile
 * time.
 */
#pragma once

// The forms of the records that requests, the state file and the answers share, for the
// containers that hold them (request.cc, saved.cc), the readers and writers of records_json.h,
// and the names of the status answer (status_answer.h).

#include "core/model/form.h"
#include "core/model/records.h"

#include <array>
#include <string_view>

namespace dorv::form {

// Enumeration names in declared order.
inline constexpr std::array<std::string_view, 2> k_list_names { "sealed", "work" };
// The order must match Level's declared values 0, 1 and 2; swapping two names would swap what
// stored positions read and write as.
inline constexpr std::array<std::string_view, 3> k_level_names { "gentle", "firm", "locked" };
inline constexpr std::array<std::string_view, 2> k_seal_style_names { "full", "card" };
inline constexpr std::array<std::string_view, 4> k_timer_corner_names { "topRight", "topLeft", "bottomRight", "bottomLeft" };
inline constexpr std::array<std::string_view, 4> k_lock_kind_names { "time", "text", "password", "restart" };

using ListName = Enum<List, k_list_names>;
using LevelName = Enum<Level, k_level_names>;
using SealStyleName = Enum<SealStyle, k_seal_style_names>;
using TimerCornerName = Enum<TimerCorner, k_timer_corner_names>;

// Because path is OptionalLeftOut, a rule without a path writes no "path" key at all. The array
// form may also stop before it, so ["Game", ["game.exe"]] reads with path none.
inline constexpr Field<AppRule> k_app_rule_fields[] = {
    { "name", Required, member<&AppRule::name, Text> },
    { "exes", Required, member<&AppRule::exes, ListOf<Text>> },
    { "path", OptionalLeftOut, member<&AppRule::path, Nullable<Text>> },
};
// Byte order of the keys is exes, name, path, so answers write the fields in positions 1, 0, 2.
inline constexpr Form<AppRule> k_app_rule { "AppRule", k_app_rule_fields };

// Every setting defaults on its own, so a Prefs never lacks a key and has no short-array text.
inline constexpr Field<Prefs> k_prefs_fields[] = {
    { "unsealWaitMin", Defaulted, member<&Prefs::unseal_wait_min, U64> },
    { "emergencyMin", Defaulted, member<&Prefs::emergency_min, U64> },
    { "workMin", Defaulted, member<&Prefs::work_min, U64> },
    { "capMin", Defaulted, member<&Prefs::cap_min, U64> },
    { "warnMin", Defaulted, member<&Prefs::warn_min, U64> },
    { "sealStyle", Defaulted, member<&Prefs::seal_style, SealStyleName> },
    { "timer", Defaulted, member<&Prefs::timer, Bool> },
    { "timerCorner", Defaulted, member<&Prefs::timer_corner, TimerCornerName> },
    { "notify", Defaulted, member<&Prefs::notify, Bool> },
};
// Every field is Defaulted, so {} or [] reads as the defaults, such as unsealWaitMin 10.
inline constexpr Form<Prefs> k_prefs { "Prefs", k_prefs_fields };

// The array form needs all three values: [127, 1320, 420] is every day from 22:00 to 7:00, running
// over midnight.
inline constexpr Field<Window> k_window_fields[] = {
    { "days", Required, member<&Window::days, U8> },
    { "fromMin", Required, member<&Window::from_min, U16> },
    { "toMin", Required, member<&Window::to_min, U16> },
};
inline constexpr Form<Window> k_window { "Window", k_window_fields };

inline constexpr Field<Removal> k_removal_fields[] = {
    { "app", Required, member<&Removal::app, Text> },
    { "at", Required, member<&Removal::at, U64> },
};
inline constexpr Form<Removal> k_removal { "Removal", k_removal_fields };

inline constexpr Field<Stretch> k_stretch_fields[] = {
    { "from", Required, member<&Stretch::from, U64> },
    { "to", Required, member<&Stretch::to, U64> },
    { "list", Required, member<&Stretch::list, ListName> },
    { "app", Required, member<&Stretch::app, Text> },
};
// Answers write app, from, list, to, which is positions 3, 0, 2, 1.
inline constexpr Form<Stretch> k_stretch { "Stretch", k_stretch_fields };

inline constexpr Field<Away> k_away_fields[] = {
    { "from", Required, member<&Away::from, U64> },
    { "minutes", Required, member<&Away::minutes, U64> },
    { "countedMs", Required, member<&Away::counted_ms, U64> },
};
inline constexpr Form<Away> k_away { "Away", k_away_fields };

}
