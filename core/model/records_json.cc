/*
 * Turns the shared records and enumerations into JSON by handing each one to its description in
 * record_forms.h. Names come from the forms' name tables, and objects and text come from
 * record_value and write_record. Each list writer pairs a key with an array whose element form is
 * a Record or Text, so a record is written the same way alone or in a list. read_lock_kind reads
 * the kind back against the same name table that lock_kind_name writes from.
 */
#include "core/model/records_json.h"

#include "core/model/record_forms.h"

namespace dorv {

namespace {

template<typename Kind>
void write_keyed(json::Writer& w, std::string_view key, typename Kind::Type const& value)
{
    // The key goes out first; Kind::write then writes the whole value, an array for the list
    // forms, as that key's value.
    w.key(key);
    Kind::write(w, value);
}

}

std::string_view list_name(List list) { return form::ListName::name(list); }
std::string_view level_name(Level level) { return form::LevelName::name(level); }
// Indexes the name table by the enum's underlying value, so `kind` must be one of the table's
// kinds and the table must stand in LockKind's order.
std::string_view lock_kind_name(LockKind kind) { return form::k_lock_kind_names[static_cast<std::size_t>(kind)]; }

Result<LockKind> read_lock_kind(json::Value const& v)
{
    // A number, null, array or object fails as an invalid type, with the expected shape named
    // "variant identifier".
    if (!v.is_string())
        return Result<LockKind>::failure(form::invalid_type(v, "variant identifier"));
    auto const& names = form::k_lock_kind_names;
    // The table position becomes the kind, so the name at position 2 reads as LockKind value 2; a
    // name matching no entry fails with all names listed.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == v.as_string())
            return static_cast<LockKind>(i);
    }
    return Result<LockKind>::failure(form::unknown_variant(v.as_string(), names));
}

json::Value app_rule_to_value(AppRule const& rule) { return form::record_value(form::k_app_rule, rule); }

// As text.

void write_app_rule(json::Writer& w, AppRule const& rule) { form::write_record(w, form::k_app_rule, rule); }
void write_prefs(json::Writer& w, Prefs const& prefs) { form::write_record(w, form::k_prefs, prefs); }
void write_away(json::Writer& w, Away const& away) { form::write_record(w, form::k_away, away); }

void write_app_rules(json::Writer& w, std::string_view key, std::vector<AppRule> const& rules)
{
    write_keyed<form::ListOf<form::Record<form::k_app_rule>>>(w, key, rules);
}

void write_removals(json::Writer& w, std::string_view key, std::vector<Removal> const& removals)
{
    write_keyed<form::ListOf<form::Record<form::k_removal>>>(w, key, removals);
}

void write_stretches(json::Writer& w, std::string_view key, std::vector<Stretch> const& stretches)
{
    write_keyed<form::ListOf<form::Record<form::k_stretch>>>(w, key, stretches);
}

void write_windows(json::Writer& w, std::string_view key, std::vector<Window> const& windows)
{
    write_keyed<form::ListOf<form::Record<form::k_window>>>(w, key, windows);
}

void write_texts(json::Writer& w, std::string_view key, std::vector<std::string> const& texts)
{
    write_keyed<form::ListOf<form::Text>>(w, key, texts);
}

}
