#include "core/model/records_json.h"

#include "core/model/record_forms.h"

namespace dorv {

using form::Source;

namespace {

template<typename Kind>
Result<typename Kind::Type> read_one(json::Value const& v, Source source)
{
    typename Kind::Type out {};
    std::string err;
    if (!Kind::read(v, out, source, err))
        return Result<typename Kind::Type>::failure(std::move(err));
    return out;
}

template<typename Kind>
void write_keyed(json::Writer& w, std::string_view key, typename Kind::Type const& value)
{
    w.key(key);
    Kind::write(w, value);
}

}

std::string_view list_name(List list) { return form::ListName::name(list); }
std::string_view level_name(Level level) { return form::LevelName::name(level); }
std::string_view seal_style_name(SealStyle style) { return form::SealStyleName::name(style); }
std::string_view timer_corner_name(TimerCorner corner) { return form::TimerCornerName::name(corner); }
std::string_view lock_kind_name(LockKind kind) { return form::k_lock_kind_names[static_cast<std::size_t>(kind)]; }

// From a request.

Result<AppRule> app_rule_from_request(json::Value const& v) { return form::read_as(form::k_app_rule, v, Source::Request); }
Result<List> list_from_request(json::Value const& v) { return read_one<form::ListName>(v, Source::Request); }
Result<Level> level_from_request(json::Value const& v) { return read_one<form::LevelName>(v, Source::Request); }
Result<Prefs> prefs_from_request(json::Value const& v) { return form::read_as(form::k_prefs, v, Source::Request); }
Result<SealStyle> seal_style_from_request(json::Value const& v) { return read_one<form::SealStyleName>(v, Source::Request); }
Result<TimerCorner> timer_corner_from_request(json::Value const& v) { return read_one<form::TimerCornerName>(v, Source::Request); }
Result<Window> window_from_request(json::Value const& v) { return form::read_as(form::k_window, v, Source::Request); }

// From the state file.

Result<AppRule> read_app_rule(json::Value const& v) { return form::read_as(form::k_app_rule, v, Source::StateFile); }
Result<List> read_list(json::Value const& v) { return read_one<form::ListName>(v, Source::StateFile); }
Result<Level> read_level(json::Value const& v) { return read_one<form::LevelName>(v, Source::StateFile); }
Result<Prefs> read_prefs(json::Value const& v) { return form::read_as(form::k_prefs, v, Source::StateFile); }
Result<SealStyle> read_seal_style(json::Value const& v) { return read_one<form::SealStyleName>(v, Source::StateFile); }
Result<TimerCorner> read_timer_corner(json::Value const& v) { return read_one<form::TimerCornerName>(v, Source::StateFile); }
Result<Window> read_window(json::Value const& v) { return form::read_as(form::k_window, v, Source::StateFile); }
Result<Removal> read_removal(json::Value const& v) { return form::read_as(form::k_removal, v, Source::StateFile); }
Result<Stretch> read_stretch(json::Value const& v) { return form::read_as(form::k_stretch, v, Source::StateFile); }
Result<std::optional<Away>> read_away(json::Value const& v) { return read_one<form::Nullable<form::Record<form::k_away>>>(v, Source::StateFile); }

Result<LockKind> read_lock_kind(json::Value const& v)
{
    if (!v.is_string())
        return Result<LockKind>::failure(form::invalid_type(v, "variant identifier"));
    auto const& names = form::k_lock_kind_names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == v.as_string())
            return static_cast<LockKind>(i);
    }
    return Result<LockKind>::failure(form::unknown_variant(v.as_string(), names));
}

// Into an answer.

json::Value app_rule_to_value(AppRule const& rule) { return form::record_value(form::k_app_rule, rule); }
json::Value prefs_to_value(Prefs const& prefs) { return form::record_value(form::k_prefs, prefs); }
json::Value window_to_value(Window const& window) { return form::record_value(form::k_window, window); }
json::Value removal_to_value(Removal const& removal) { return form::record_value(form::k_removal, removal); }
json::Value stretch_to_value(Stretch const& stretch) { return form::record_value(form::k_stretch, stretch); }
json::Value away_to_value(Away const& away) { return form::record_value(form::k_away, away); }

void put_list(json::Value& object, List list) { object.set("list", form::ListName::value(list)); }
void put_level(json::Value& object, Level level) { object.set("level", form::LevelName::value(level)); }
void put_prefs(json::Value& object, Prefs const& prefs) { object.set("prefs", prefs_to_value(prefs)); }
void put_seal_style(json::Value& object, SealStyle style) { object.set("sealStyle", form::SealStyleName::value(style)); }
void put_timer_corner(json::Value& object, TimerCorner corner) { object.set("timerCorner", form::TimerCornerName::value(corner)); }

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
