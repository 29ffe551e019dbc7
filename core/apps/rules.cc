#include "core/apps/rules.h"

#include "core/apps/exe_suffix.h"
#include "core/text/unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dorv {

namespace {

constexpr std::string_view k_exe_suffix = ".exe";

// Characters (code points) of UTF-8 text: every byte that does not continue a character.
std::size_t char_count(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Windows' own programs: closing any of them would break the desktop.
constexpr std::array<std::string_view, 23> k_system_exes = {
    "explorer.exe",
    "winlogon.exe",
    "csrss.exe",
    "smss.exe",
    "wininit.exe",
    "services.exe",
    "lsass.exe",
    "svchost.exe",
    "dwm.exe",
    "fontdrvhost.exe",
    "sihost.exe",
    "ctfmon.exe",
    "taskhostw.exe",
    "runtimebroker.exe",
    "searchhost.exe",
    "startmenuexperiencehost.exe",
    "shellexperiencehost.exe",
    "applicationframehost.exe",
    "conhost.exe",
    "taskmgr.exe",
    "systemsettings.exe",
    "logonui.exe",
    "lockapp.exe",
};

bool ends_with_exe(std::string_view name) { return name.size() >= 4 && name.ends_with(k_exe_suffix); }

// A process name as matching reads it. A rule's exe name can only equal, or be continued by, as
// much of the lower-case name as it is long: past that only the name's ending counts. So a name
// is lowered no further than the longest exe name tested against it reaches, and a name of any
// length costs what an ordinary one does.
struct MatchKey {
    std::string_view head; // the name in lower case: whole, or longer than any exe name tested
    bool whole { true };
    bool exe_suffix { false }; // whether the whole name in lower case ends in ".exe"
};

bool key_matches(std::string_view e, MatchKey const& key)
{
    std::string_view const n = key.head;
    if (key.whole && e == n)
        return true;
    // "x.exe" also covers helper programs named "x.<anything>.exe".
    if ((!key.whole || n.size() > e.size()) && ends_with_exe(e) && key.exe_suffix) {
        std::string_view const stem = e.substr(0, e.size() - 4);
        if (n.starts_with(stem) && n[stem.size()] == '.')
            return true;
    }
    return false;
}

bool any_exe_matches(std::vector<std::string> const& exes, MatchKey const& key)
{
    return std::any_of(exes.begin(), exes.end(), [&](std::string const& e) { return key_matches(e, key); });
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A place at or a little after `want` where `text` may be cut without changing how the part
// before it reads as UTF-8: before a byte that begins a character, or far enough past the last
// one that no character (at most 4 bytes) reaches across.
std::size_t cut_at(std::string_view text, std::size_t want)
{
    std::size_t at = want;
    for (int i = 0; i < 3 && at < text.size() && is_continuation(text[at]); ++i)
        ++at;
    return std::min(at, text.size());
}

// The key of a process name (any letter case) for exe names of at most `longest` bytes;
// `scratch` holds the text when it had to change.
MatchKey match_key(std::string_view exe, std::size_t longest, std::string& scratch)
{
    // Each character lowers to at least one byte and takes at most four: this many bytes lower
    // to more than `longest`.
    std::size_t const enough = 4 * (longest + 1);
    if (exe.size() > enough) {
        std::string_view const head = exe.substr(0, cut_at(exe, enough));
        // Only a capital sigma lowers by what follows it, which may lie past the head.
        constexpr std::string_view k_capital_sigma = "\xCE\xA3";
        if (head.find(k_capital_sigma) == std::string_view::npos)
            return MatchKey { lower_exe(head, scratch), false, ends_with_exe_any_case(exe) };
    }
    std::string_view const lower = lower_exe(exe, scratch);
    return MatchKey { lower, true, ends_with_exe(lower) };
}

std::size_t longest_exe(std::vector<std::string> const& exes)
{
    std::size_t longest = 0;
    for (std::string const& e : exes)
        longest = std::max(longest, e.size());
    return longest;
}

bool same_program(AppRule const& a, AppRule const& b)
{
    if (a.name == b.name)
        return true;
    for (auto const& e : a.exes) {
        if (std::find(b.exes.begin(), b.exes.end(), e) != b.exes.end())
            return true;
    }
    return false;
}

}

AppRule app_rule(std::string name, std::vector<std::string> const& exes)
{
    AppRule rule;
    rule.name = std::move(name);
    rule.exes.reserve(exes.size());
    for (auto const& e : exes)
        rule.exes.push_back(to_lower_full(e));
    return rule;
}

bool rule_matches_lower_exe(std::vector<std::string> const& exes, std::string_view n)
{
    return any_exe_matches(exes, MatchKey { n, true, ends_with_exe(n) });
}

ExeIndex build_exe_index(std::vector<AppRule> const& rules)
{
    ExeIndex index;
    index.built_from.reserve(rules.size());
    auto add = [](ExeIndex::Positions& map, std::string_view key, u32 position) {
        auto it = map.find(key);
        if (it == map.end())
            it = map.emplace(std::string(key), std::vector<u32> {}).first;
        // Rules are added in order, so a repeat can only be the last one.
        if (it->second.empty() || it->second.back() != position)
            it->second.push_back(position);
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
        auto const position = static_cast<u32>(i);
        for (std::string const& e : rules[i].exes) {
            add(index.exact, e, position);
            if (ends_with_exe(e))
                add(index.stems, std::string_view(e).substr(0, e.size() - 4), position);
        }
        index.built_from.push_back(rules[i].exes);
        index.longest_exe = std::max(index.longest_exe, longest_exe(rules[i].exes));
    }
    for (auto const& [stem, positions] : index.stems)
        index.stem_lengths.push_back(stem.size());
    std::sort(index.stem_lengths.begin(), index.stem_lengths.end());
    index.stem_lengths.erase(std::unique(index.stem_lengths.begin(), index.stem_lengths.end()), index.stem_lengths.end());
    return index;
}

bool exe_index_matches(ExeIndex const& index, std::vector<AppRule> const& rules)
{
    if (index.built_from.size() != rules.size())
        return false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (index.built_from[i] != rules[i].exes)
            return false;
    }
    return true;
}

void find_rules(ExeIndex const& index, std::string_view exe, std::vector<u32>& positions, std::string& scratch)
{
    MatchKey const key = match_key(exe, index.longest_exe, scratch);
    std::string_view const n = key.head;
    std::size_t const first = positions.size();
    auto take = [&](ExeIndex::Positions const& map, std::string_view name) {
        auto it = map.find(name);
        if (it != map.end())
            positions.insert(positions.end(), it->second.begin(), it->second.end());
    };
    if (key.whole)
        take(index.exact, n);
    // "x.<anything>.exe" belongs to "x.exe": every stem that ends just before a dot, with at
    // least ".exe" after that dot. Only the lengths of stems are looked at, so however many dots
    // a long name holds it costs no more lookups than there are stem lengths. A head cut from a
    // longer name reaches past every stem and its ".exe".
    if (key.exe_suffix) {
        for (std::size_t dot : index.stem_lengths) {
            if (dot + 5 > n.size())
                break;
            if (n[dot] == '.')
                take(index.stems, n.substr(0, dot));
        }
    }
    if (positions.size() - first > 1) {
        std::sort(positions.begin() + static_cast<std::ptrdiff_t>(first), positions.end());
        positions.erase(std::unique(positions.begin() + static_cast<std::ptrdiff_t>(first), positions.end()), positions.end());
    }
}

std::string_view lower_exe(std::string_view exe, std::string& scratch)
{
    bool ascii = true;
    bool upper = false;
    for (char c : exe) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (ascii && !upper)
        return exe;
    if (ascii) {
        scratch.assign(exe);
        for (char& c : scratch) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
    } else {
        scratch = to_lower_full(exe);
    }
    return scratch;
}

bool runs_program(std::string_view program, std::string_view exe)
{
    return rule_matches_exe({ to_lower_full(program) }, exe);
}

bool rule_matches_exe(std::vector<std::string> const& exes, std::string_view exe)
{
    if (exes.empty())
        return false;
    std::string scratch;
    return any_exe_matches(exes, match_key(exe, longest_exe(exes), scratch));
}

std::vector<AppRule> browser_rules()
{
    return {
        app_rule("Firefox", { "firefox.exe" }),
        app_rule("Opera", { "opera.exe" }),
        app_rule("Brave", { "brave.exe" }),
        app_rule("Vivaldi", { "vivaldi.exe" }),
        app_rule("Arc", { "arc.exe" }),
        app_rule("Tor Browser", { "tor.exe" }),
    };
}

bool is_system_exe(std::string_view exe)
{
    return std::find(k_system_exes.begin(), k_system_exes.end(), exe) != k_system_exes.end();
}

namespace {

// Why a program file name (as stored, in lower case) may not be on a list; its length aside.
Status exe_refusal(std::string const& e)
{
    if (!ends_with_exe(e) || e.find_first_of("\\/") != std::string::npos)
        return Status::failure(e + k_not_a_program_suffix);
    if (e.starts_with("dorv"))
        return Status::failure(k_cant_seal_itself);
    if (e == "chrome.exe" || e == "msedge.exe")
        return Status::failure(k_extension_browsers);
    if (is_system_exe(e))
        return Status::failure(e + k_part_of_windows_suffix);
    return {};
}

}

Status validate_sealable(AppRule const& rule)
{
    if (trim_white_space(rule.name).empty() || rule.exes.empty())
        return Status::failure(k_pick_a_program);
    if (char_count(rule.name) > k_max_rule_text_chars)
        return Status::failure(k_name_too_long);
    if (rule.path && char_count(*rule.path) > k_max_rule_text_chars)
        return Status::failure(k_path_too_long);
    if (rule.exes.size() > k_max_rule_exes)
        return Status::failure(k_too_many_exes);
    // Every name's length before any name's form: a rule with one overlong name is refused
    // for its length whatever its other names are.
    for (std::string const& e : rule.exes) {
        if (char_count(e) > k_max_rule_text_chars)
            return Status::failure(k_exe_too_long);
    }
    for (std::string const& e : rule.exes) {
        if (Status refused = exe_refusal(e); !refused)
            return refused;
    }
    return {};
}

bool is_sealable_exe(std::string_view exe)
{
    std::string const lower = to_lower_full(exe);
    return char_count(lower) <= k_max_rule_text_chars && exe_refusal(lower).ok();
}

Status add_app_rule(Engine& engine, List list, AppRule rule)
{
    if (Status s = validate_sealable(rule); !s)
        return s;
    Saved& saved = engine.saved;
    auto is_same = [&rule](AppRule const& other) { return same_program(other, rule); };

    if (list == List::Work) {
        if (std::any_of(saved.sealed.begin(), saved.sealed.end(), is_same))
            return Status::failure(rule.name + k_is_sealed_suffix);
        // Already on the work list: the stored rule stays as it is.
        if (std::any_of(saved.work.begin(), saved.work.end(), is_same))
            return {};
        if (saved.work.size() >= k_max_list_rules)
            return Status::failure(k_work_list_full);
        saved.work.push_back(std::move(rule));
        return {};
    }

    if (std::any_of(saved.sealed.begin(), saved.sealed.end(), is_same)) {
        // Sealing again cancels a pending unseal; the stored rule keeps its fields.
        std::erase_if(saved.removals, [&rule](Removal const& r) { return r.app == rule.name; });
        return {};
    }
    if (saved.sealed.size() >= k_max_list_rules)
        return Status::failure(k_sealed_list_full);
    // A program moves from the work list to the sealed list.
    std::erase_if(saved.work, is_same);
    saved.sealed.push_back(std::move(rule));
    return {};
}

AppRule const* find_app_rule(std::vector<AppRule> const& rules, std::string_view name)
{
    for (AppRule const& r : rules) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

AppRule* find_app_rule(std::vector<AppRule>& rules, std::string_view name)
{
    for (AppRule& r : rules) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

std::optional<ExeClass> classify_exe(Engine const& engine, std::string_view exe)
{
    std::size_t longest = 0;
    for (auto const* list : { &engine.saved.sealed, &engine.saved.work }) {
        for (AppRule const& r : *list)
            longest = std::max(longest, longest_exe(r.exes));
    }
    std::string scratch;
    MatchKey const key = match_key(exe, longest, scratch);
    for (AppRule const& r : engine.saved.sealed) {
        if (any_exe_matches(r.exes, key))
            return ExeClass { List::Sealed, r };
    }
    for (AppRule const& r : engine.saved.work) {
        if (any_exe_matches(r.exes, key))
            return ExeClass { List::Work, r };
    }
    return std::nullopt;
}

}
