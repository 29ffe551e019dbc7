#include "core/model/records_json.h"

#include "core/model/fields.h"

#include <array>

namespace dorv {

using fields::Field;
using fields::Source;

namespace {

constexpr std::array<std::string_view, 2> k_list_names { "sealed", "work" };
constexpr std::array<std::string_view, 3> k_level_names { "gentle", "firm", "locked" };
constexpr std::array<std::string_view, 2> k_seal_style_names { "full", "card" };
constexpr std::array<std::string_view, 4> k_timer_corner_names { "topRight", "topLeft", "bottomRight", "bottomLeft" };
constexpr std::array<std::string_view, 4> k_lock_kind_names { "time", "text", "password", "restart" };

template<typename E, std::size_t N>
Result<E> enum_from(json::Value const& v, std::array<std::string_view, N> const& names, Source source)
{
    std::uint8_t index = 0;
    std::string err;
    if (!fields::to_enum(v, names, source, index, err))
        return Result<E>::failure(std::move(err));
    return static_cast<E>(index);
}

template<typename T>
Result<T> done(bool ok, T&& value, std::string&& err)
{
    if (!ok)
        return Result<T>::failure(std::move(err));
    return std::move(value);
}

constexpr Field k_app_rule_fields[] = { fields::required("name"), fields::required("exes"), fields::optional("path") };

Result<AppRule> app_rule_from(json::Value const& v)
{
    AppRule rule;
    std::string err;
    bool ok = fields::read_record(
        v, k_app_rule_fields, "struct AppRule", "struct AppRule with 3 elements",
        [&](std::size_t i, json::Value const& x, std::string& e) {
            switch (i) {
            case 0:
                return fields::to_string(x, rule.name, e);
            case 1:
                return fields::to_string_list(x, rule.exes, e);
            default:
                if (x.is_null()) {
                    rule.path.reset();
                    return true;
                }
                rule.path.emplace();
                return fields::to_string(x, *rule.path, e);
            }
        },
        err);
    return done(ok, std::move(rule), std::move(err));
}

constexpr Field k_prefs_fields[] = {
    fields::defaulted("unsealWaitMin"),
    fields::defaulted("emergencyMin"),
    fields::defaulted("workMin"),
    fields::defaulted("capMin"),
    fields::defaulted("warnMin"),
    fields::defaulted("sealStyle"),
    fields::defaulted("timer"),
    fields::defaulted("timerCorner"),
    fields::defaulted("notify"),
};

Result<Prefs> prefs_from(json::Value const& v, Source source)
{
    Prefs prefs;
    std::string err;
    bool ok = fields::read_record(
        v, k_prefs_fields, "struct Prefs", "",
        [&](std::size_t i, json::Value const& x, std::string& e) {
            switch (i) {
            case 0:
                return fields::to_uint(x, "u64", prefs.unseal_wait_min, e);
            case 1:
                return fields::to_uint(x, "u64", prefs.emergency_min, e);
            case 2:
                return fields::to_uint(x, "u64", prefs.work_min, e);
            case 3:
                return fields::to_uint(x, "u64", prefs.cap_min, e);
            case 4:
                return fields::to_uint(x, "u64", prefs.warn_min, e);
            case 5:
                return fields::into([&](json::Value const& y) { return enum_from<SealStyle>(y, k_seal_style_names, source); }, x, prefs.seal_style, e);
            case 6:
                return fields::to_bool(x, prefs.timer, e);
            case 7:
                return fields::into([&](json::Value const& y) { return enum_from<TimerCorner>(y, k_timer_corner_names, source); }, x, prefs.timer_corner, e);
            default:
                return fields::to_bool(x, prefs.notify, e);
            }
        },
        err);
    return done(ok, std::move(prefs), std::move(err));
}

constexpr Field k_window_fields[] = { fields::required("days"), fields::required("fromMin"), fields::required("toMin") };

Result<Window> window_from(json::Value const& v)
{
    Window window;
    std::string err;
    bool ok = fields::read_record(
        v, k_window_fields, "struct Window", "struct Window with 3 elements",
        [&](std::size_t i, json::Value const& x, std::string& e) {
            switch (i) {
            case 0:
                return fields::to_uint(x, "u8", window.days, e);
            case 1:
                return fields::to_uint(x, "u16", window.from_min, e);
            default:
                return fields::to_uint(x, "u16", window.to_min, e);
            }
        },
        err);
    return done(ok, std::move(window), std::move(err));
}

}

std::string_view list_name(List list) { return k_list_names[static_cast<std::size_t>(list)]; }
std::string_view level_name(Level level) { return k_level_names[static_cast<std::size_t>(level)]; }
std::string_view seal_style_name(SealStyle style) { return k_seal_style_names[static_cast<std::size_t>(style)]; }
std::string_view timer_corner_name(TimerCorner corner) { return k_timer_corner_names[static_cast<std::size_t>(corner)]; }
std::string_view lock_kind_name(LockKind kind) { return k_lock_kind_names[static_cast<std::size_t>(kind)]; }

// From a request.

Result<AppRule> app_rule_from_request(json::Value const& v) { return app_rule_from(v); }
Result<List> list_from_request(json::Value const& v) { return enum_from<List>(v, k_list_names, Source::Request); }
Result<Level> level_from_request(json::Value const& v) { return enum_from<Level>(v, k_level_names, Source::Request); }
Result<Prefs> prefs_from_request(json::Value const& v) { return prefs_from(v, Source::Request); }
Result<SealStyle> seal_style_from_request(json::Value const& v) { return enum_from<SealStyle>(v, k_seal_style_names, Source::Request); }
Result<TimerCorner> timer_corner_from_request(json::Value const& v) { return enum_from<TimerCorner>(v, k_timer_corner_names, Source::Request); }
Result<Window> window_from_request(json::Value const& v) { return window_from(v); }

// From the state file.

Result<AppRule> read_app_rule(json::Value const& v) { return app_rule_from(v); }
Result<List> read_list(json::Value const& v) { return enum_from<List>(v, k_list_names, Source::StateFile); }
Result<Level> read_level(json::Value const& v) { return enum_from<Level>(v, k_level_names, Source::StateFile); }
Result<Prefs> read_prefs(json::Value const& v) { return prefs_from(v, Source::StateFile); }
Result<SealStyle> read_seal_style(json::Value const& v) { return enum_from<SealStyle>(v, k_seal_style_names, Source::StateFile); }
Result<TimerCorner> read_timer_corner(json::Value const& v) { return enum_from<TimerCorner>(v, k_timer_corner_names, Source::StateFile); }
Result<Window> read_window(json::Value const& v) { return window_from(v); }

Result<LockKind> read_lock_kind(json::Value const& v)
{
    if (!v.is_string())
        return Result<LockKind>::failure(fields::invalid_type(v, "variant identifier"));
    for (std::size_t i = 0; i < k_lock_kind_names.size(); ++i) {
        if (k_lock_kind_names[i] == v.as_string())
            return static_cast<LockKind>(i);
    }
    return Result<LockKind>::failure(fields::unknown_variant(v.as_string(), k_lock_kind_names));
}

Result<Removal> read_removal(json::Value const& v)
{
    static constexpr Field k_fields[] = { fields::required("app"), fields::required("at") };
    Removal removal;
    std::string err;
    bool ok = fields::read_record(
        v, k_fields, "struct Removal", "struct Removal with 2 elements",
        [&](std::size_t i, json::Value const& x, std::string& e) {
            return i == 0 ? fields::to_string(x, removal.app, e) : fields::to_uint(x, "u64", removal.at, e);
        },
        err);
    return done(ok, std::move(removal), std::move(err));
}

Result<Stretch> read_stretch(json::Value const& v)
{
    static constexpr Field k_fields[] = { fields::required("from"), fields::required("to"), fields::required("list"), fields::required("app") };
    Stretch stretch;
    std::string err;
    bool ok = fields::read_record(
        v, k_fields, "struct Stretch", "struct Stretch with 4 elements",
        [&](std::size_t i, json::Value const& x, std::string& e) {
            switch (i) {
            case 0:
                return fields::to_uint(x, "u64", stretch.from, e);
            case 1:
                return fields::to_uint(x, "u64", stretch.to, e);
            case 2:
                return fields::into(read_list, x, stretch.list, e);
            default:
                return fields::to_string(x, stretch.app, e);
            }
        },
        err);
    return done(ok, std::move(stretch), std::move(err));
}

Result<std::optional<Away>> read_away(json::Value const& v)
{
    if (v.is_null())
        return std::optional<Away> {};
    static constexpr Field k_fields[] = { fields::required("from"), fields::required("minutes"), fields::required("countedMs") };
    Away away;
    std::string err;
    bool ok = fields::read_record(
        v, k_fields, "struct Away", "struct Away with 3 elements",
        [&](std::size_t i, json::Value const& x, std::string& e) {
            switch (i) {
            case 0:
                return fields::to_uint(x, "u64", away.from, e);
            case 1:
                return fields::to_uint(x, "u64", away.minutes, e);
            default:
                return fields::to_uint(x, "u64", away.counted_ms, e);
            }
        },
        err);
    if (!ok)
        return Result<std::optional<Away>>::failure(std::move(err));
    return std::optional<Away> { away };
}

// Into an answer. Answer objects are written with sorted keys, so the order of `set` here
// does not show.

json::Value app_rule_to_value(AppRule const& rule)
{
    json::Array exes;
    exes.reserve(rule.exes.size());
    for (auto const& exe : rule.exes)
        exes.emplace_back(exe);
    json::Object members;
    members.reserve(3);
    members.emplace_back("exes", json::Value::array(std::move(exes)));
    members.emplace_back("name", json::Value(rule.name));
    if (rule.path)
        members.emplace_back("path", json::Value(*rule.path));
    return json::Value::object(std::move(members));
}

json::Value prefs_to_value(Prefs const& prefs)
{
    json::Object members;
    members.reserve(9);
    members.emplace_back("capMin", json::Value(prefs.cap_min));
    members.emplace_back("emergencyMin", json::Value(prefs.emergency_min));
    members.emplace_back("notify", json::Value(prefs.notify));
    members.emplace_back("sealStyle", json::Value(seal_style_name(prefs.seal_style)));
    members.emplace_back("timer", json::Value(prefs.timer));
    members.emplace_back("timerCorner", json::Value(timer_corner_name(prefs.timer_corner)));
    members.emplace_back("unsealWaitMin", json::Value(prefs.unseal_wait_min));
    members.emplace_back("warnMin", json::Value(prefs.warn_min));
    members.emplace_back("workMin", json::Value(prefs.work_min));
    return json::Value::object(std::move(members));
}

json::Value window_to_value(Window const& window)
{
    return json::Value::object({
        { "days", json::Value(static_cast<std::uint32_t>(window.days)) },
        { "fromMin", json::Value(static_cast<std::uint32_t>(window.from_min)) },
        { "toMin", json::Value(static_cast<std::uint32_t>(window.to_min)) },
    });
}

json::Value removal_to_value(Removal const& removal)
{
    return json::Value::object({ { "app", json::Value(removal.app) }, { "at", json::Value(removal.at) } });
}

json::Value stretch_to_value(Stretch const& stretch)
{
    // Built in place: a day's timeline holds hundreds of these, and a braced list would copy
    // every member once more.
    json::Object members;
    members.reserve(4);
    members.emplace_back("app", json::Value(stretch.app));
    members.emplace_back("from", json::Value(stretch.from));
    members.emplace_back("list", json::Value(list_name(stretch.list)));
    members.emplace_back("to", json::Value(stretch.to));
    return json::Value::object(std::move(members));
}

json::Value away_to_value(Away const& away)
{
    return json::Value::object({
        { "countedMs", json::Value(away.counted_ms) },
        { "from", json::Value(away.from) },
        { "minutes", json::Value(away.minutes) },
    });
}

void put_list(json::Value& object, List list) { object.set("list", json::Value(list_name(list))); }
void put_level(json::Value& object, Level level) { object.set("level", json::Value(level_name(level))); }
void put_prefs(json::Value& object, Prefs const& prefs) { object.set("prefs", prefs_to_value(prefs)); }
void put_seal_style(json::Value& object, SealStyle style) { object.set("sealStyle", json::Value(seal_style_name(style))); }
void put_timer_corner(json::Value& object, TimerCorner corner) { object.set("timerCorner", json::Value(timer_corner_name(corner))); }

// Into the state file, keys in declared order.

void write_app_rule(json::IndentedWriter& w, AppRule const& rule)
{
    w.begin_object();
    w.key("name");
    w.string(rule.name);
    w.key("exes");
    w.begin_array();
    for (auto const& exe : rule.exes)
        w.string(exe);
    w.end_array();
    if (rule.path) {
        w.key("path");
        w.string(*rule.path);
    }
    w.end_object();
}

void write_app_rules(json::IndentedWriter& w, std::string_view key, std::vector<AppRule> const& rules)
{
    write_list(w, key, rules, write_app_rule);
}

void write_removal(json::IndentedWriter& w, Removal const& removal)
{
    w.begin_object();
    w.key("app");
    w.string(removal.app);
    w.key("at");
    w.uint(removal.at);
    w.end_object();
}

void write_removals(json::IndentedWriter& w, std::string_view key, std::vector<Removal> const& removals)
{
    write_list(w, key, removals, write_removal);
}

void write_prefs(json::IndentedWriter& w, Prefs const& prefs)
{
    w.begin_object();
    w.key("unsealWaitMin");
    w.uint(prefs.unseal_wait_min);
    w.key("emergencyMin");
    w.uint(prefs.emergency_min);
    w.key("workMin");
    w.uint(prefs.work_min);
    w.key("capMin");
    w.uint(prefs.cap_min);
    w.key("warnMin");
    w.uint(prefs.warn_min);
    w.key("sealStyle");
    w.string(seal_style_name(prefs.seal_style));
    w.key("timer");
    w.boolean(prefs.timer);
    w.key("timerCorner");
    w.string(timer_corner_name(prefs.timer_corner));
    w.key("notify");
    w.boolean(prefs.notify);
    w.end_object();
}

void write_window(json::IndentedWriter& w, Window const& window)
{
    w.begin_object();
    w.key("days");
    w.uint(window.days);
    w.key("fromMin");
    w.uint(window.from_min);
    w.key("toMin");
    w.uint(window.to_min);
    w.end_object();
}

void write_stretch(json::IndentedWriter& w, Stretch const& stretch)
{
    w.begin_object();
    w.key("from");
    w.uint(stretch.from);
    w.key("to");
    w.uint(stretch.to);
    w.key("list");
    w.string(list_name(stretch.list));
    w.key("app");
    w.string(stretch.app);
    w.end_object();
}

void write_away(json::IndentedWriter& w, std::optional<Away> const& away)
{
    if (!away) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("from");
    w.uint(away->from);
    w.key("minutes");
    w.uint(away->minutes);
    w.key("countedMs");
    w.uint(away->counted_ms);
    w.end_object();
}

}
