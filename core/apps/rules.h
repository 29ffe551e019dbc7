#pragma once

// Program rules: how a rule is made, how a running process is matched against it, which
// programs may be put on a list, adding to a list, and classifying a process.

#include "core/engine/engine.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

// Refusal sentences.
inline constexpr char const* k_pick_a_program = "Pick a program.";
inline constexpr char const* k_not_a_program_suffix = " isn't a program file name.";
inline constexpr char const* k_cant_seal_itself = "Dorv can't seal itself.";
inline constexpr char const* k_extension_browsers
    = "Chrome and Edge are covered by the Dorv extension: seal sites there instead.";
inline constexpr char const* k_part_of_windows_suffix = " is part of Windows, so Dorv leaves it alone.";
inline constexpr char const* k_is_sealed_suffix = " is sealed. Unseal it first.";
inline constexpr char const* k_name_too_long = "A program's name can be up to 260 characters.";
inline constexpr char const* k_exe_too_long = "A program file name can be up to 260 characters.";
inline constexpr char const* k_path_too_long = "A program's path can be up to 260 characters.";
inline constexpr char const* k_too_many_exes = "A program can have up to 10 file names.";
inline constexpr char const* k_sealed_list_full = "500 sealed programs is the most.";
inline constexpr char const* k_work_list_full = "500 work programs is the most.";

// Bounds that keep the lists, and so the status answer, small whatever a client sends: the
// longest name (the Windows path limit, in characters), the file names of one rule, and the
// rules of one list.
inline constexpr std::size_t k_max_rule_text_chars = 260;
inline constexpr std::size_t k_max_rule_exes = 10;
inline constexpr std::size_t k_max_list_rules = 500;

// A rule with the display name unchanged and the exe names in (full Unicode) lower case.
AppRule app_rule(std::string name, std::vector<std::string> const& exes);

// Whether a process named `exe` (any letter case) belongs to a rule with these exe names.
// A rule exe "x.exe" also matches a longer name "x.<anything>.exe".
bool rule_matches_exe(std::vector<std::string> const& exes, std::string_view exe);
// The same with a process name that is already in lower case (saves the conversion when one
// name is tested against many rules).
bool rule_matches_lower_exe(std::vector<std::string> const& exes, std::string_view lower_exe);

// What closing a program follows: whether a process named `exe` runs the program of a process
// named `program` that is being closed, matched as a rule matches names (any letter case; a
// program "x.exe" also covers "x.<anything>.exe"). A process started meanwhile that does is
// closed with it, whatever its parent; one that runs another program is left alone, also a
// child of the program being closed.
bool runs_program(std::string_view program, std::string_view exe);

// The index of a rule list's exe names.
ExeIndex build_exe_index(std::vector<AppRule> const& rules);
// Whether the index was built from a list with exactly these exe names in this order.
bool exe_index_matches(ExeIndex const& index, std::vector<AppRule> const& rules);
// Appends the positions of the rules a process named `exe` (any letter case) belongs to, by
// the same rule as rule_matches_exe, each position once and in rising order. The name is
// lowered no further than the index's exe names reach, so a name of any length costs what an
// ordinary one does; `scratch` holds what had to be lowered.
void find_rules(ExeIndex const& index, std::string_view exe, std::vector<u32>& positions, std::string& scratch);
// A process name in (full Unicode) lower case; `scratch` holds the text when it had to change.
std::string_view lower_exe(std::string_view exe, std::string& scratch);

// The built-in browser rules (the extension does not cover these), in their fixed order.
std::vector<AppRule> browser_rules();

// Whether an exe name (as stored) is one of the system programs no list may hold.
bool is_system_exe(std::string_view exe);

// Whether the rule may be put on a list; the refusal says why.
Status validate_sealable(AppRule const& rule);

// Whether a running process of this name (any letter case) could be put on a list: what the
// guard offers when it lists the running programs.
bool is_sealable_exe(std::string_view exe);

// Adds the rule to a list (see the comments in rules.cc for moves between lists and queued
// unseals). Never saves. Caller holds the state lock.
Status add_app_rule(Engine& engine, List list, AppRule rule);

// The first rule with exactly this name.
AppRule const* find_app_rule(std::vector<AppRule> const& rules, std::string_view name);
AppRule* find_app_rule(std::vector<AppRule>& rules, std::string_view name);

// Which list a process belongs to: the first matching sealed rule, else the first matching
// work rule, else nothing.
struct ExeClass {
    List list { List::Sealed };
    AppRule rule;
};
std::optional<ExeClass> classify_exe(Engine const& engine, std::string_view exe);

}
