#include "core/apps/rules.h"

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
    for (std::string const& e : exes) {
        if (e == n)
            return true;
        // "x.exe" also covers helper programs named "x.<anything>.exe".
        if (n.size() > e.size() && ends_with_exe(e) && ends_with_exe(n)) {
            std::string_view const stem = std::string_view(e).substr(0, e.size() - 4);
            if (n.starts_with(stem) && n[stem.size()] == '.')
                return true;
        }
    }
    return false;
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
    }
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

void find_rules(ExeIndex const& index, std::string_view n, std::vector<u32>& positions)
{
    std::size_t const first = positions.size();
    auto take = [&](ExeIndex::Positions const& map, std::string_view key) {
        auto it = map.find(key);
        if (it != map.end())
            positions.insert(positions.end(), it->second.begin(), it->second.end());
    };
    take(index.exact, n);
    // "x.<anything>.exe" belongs to "x.exe": every stem that ends just before a dot, with at
    // least ".exe" after that dot.
    if (!index.stems.empty() && ends_with_exe(n) && n.size() >= 5) {
        for (std::size_t dot = 0; dot + 5 <= n.size(); ++dot) {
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
    return rule_matches_lower_exe(exes, to_lower_full(exe));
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
    std::string const lower = to_lower_full(exe);
    for (AppRule const& r : engine.saved.sealed) {
        if (rule_matches_lower_exe(r.exes, lower))
            return ExeClass { List::Sealed, r };
    }
    for (AppRule const& r : engine.saved.work) {
        if (rule_matches_lower_exe(r.exes, lower))
            return ExeClass { List::Work, r };
    }
    return std::nullopt;
}

}
