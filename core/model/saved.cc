#include "core/model/saved.h"

#include "core/json/json.h"
#include "core/model/fields.h"
#include "core/model/records_json.h"

namespace dorv {

using fields::Field;

namespace {

using Err = std::string;

bool u64_of(json::Value const& v, u64& out, Err& err) { return fields::to_uint(v, "u64", out, err); }

// A name that comes twice takes the later count.
bool count_map(json::Value const& v, CountMap& out, Err& err)
{
    if (!v.is_object()) {
        err = fields::invalid_type(v, "a map");
        return false;
    }
    out.clear();
    for (auto const& [name, count] : v.as_object()) {
        u32 n = 0;
        if (!fields::to_uint(count, "u32", n, err))
            return false;
        out.insert_or_assign(name, n);
    }
    return true;
}

bool read_day_log(json::Value const& v, DayLog& out, Err& err)
{
    static constexpr Field k_fields[] = { fields::defaulted("day"), fields::defaulted("workMs"), fields::defaulted("playMs"),
        fields::defaulted("bankEndMs"), fields::defaulted("opens"), fields::defaulted("earnedMs"), fields::defaulted("pocketMs"),
        fields::defaulted("tries") };
    out = DayLog {};
    return fields::read_record(
        v, k_fields, "struct DayLog", "",
        [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_string(x, out.day, e);
            case 1:
                return u64_of(x, out.work_ms, e);
            case 2:
                return u64_of(x, out.play_ms, e);
            case 3:
                return u64_of(x, out.bank_end_ms, e);
            case 4:
                return count_map(x, out.opens, e);
            case 5:
                return u64_of(x, out.earned_ms, e);
            case 6:
                return u64_of(x, out.pocket_ms, e);
            default:
                return count_map(x, out.tries, e);
            }
        },
        err);
}

bool read_bank(json::Value const& v, BankState& out, Err& err)
{
    static constexpr Field k_fields[] = { fields::defaulted("bankMs"), fields::defaulted("pocketUsedMs"), fields::defaulted("opensToday"),
        fields::defaulted("day"), fields::defaulted("workMsToday"), fields::defaulted("playMsToday"), fields::defaulted("earnedMsToday"),
        fields::defaulted("triesToday"), fields::defaulted("awayMsToday"), fields::defaulted("history") };
    out = BankState {};
    return fields::read_record(
        v, k_fields, "struct BankState", "",
        [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return u64_of(x, out.bank_ms, e);
            case 1:
                return u64_of(x, out.pocket_used_ms, e);
            case 2:
                return count_map(x, out.opens_today, e);
            case 3:
                return fields::to_string(x, out.day, e);
            case 4:
                return u64_of(x, out.work_ms_today, e);
            case 5:
                return u64_of(x, out.play_ms_today, e);
            case 6:
                return u64_of(x, out.earned_ms_today, e);
            case 7:
                return count_map(x, out.tries_today, e);
            case 8:
                return u64_of(x, out.away_ms_today, e);
            default:
                return fields::to_list(x, out.history, read_day_log, e);
            }
        },
        err);
}

bool read_visit(json::Value const& v, Visit& out, Err& err)
{
    static constexpr Field k_fields[] = { fields::required("app"), fields::required("pocket"), fields::optional("limitMs"),
        fields::required("playedMs"), fields::required("warned"), fields::required("seenAt") };
    out = Visit {};
    return fields::read_record(
        v, k_fields, "struct Visit", "struct Visit with 6 elements",
        [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_string(x, out.app, e);
            case 1:
                return fields::to_bool(x, out.pocket, e);
            case 2:
                return fields::to_optional_uint(x, "u64", out.limit_ms, e);
            case 3:
                return u64_of(x, out.played_ms, e);
            case 4:
                return fields::to_bool(x, out.warned, e);
            default:
                return u64_of(x, out.seen_at, e);
            }
        },
        err);
}

// The variant's own keys, read from the same object (where `kind` is an unknown key and
// skipped) or from the elements after the kind.
bool read_lock_key_fields(json::Value const& v, LockKey& out, Err& err)
{
    auto set = [&](std::size_t i, json::Value const& x, Err& e) {
        switch (out.kind) {
        case LockKind::Text:
            return fields::to_string(x, out.text, e);
        case LockKind::Password:
            return fields::to_string(x, i == 0 ? out.salt : out.hash, e);
        case LockKind::Restart:
            return u64_of(x, out.boot, e);
        case LockKind::Time:
            break;
        }
        return true;
    };
    switch (out.kind) {
    case LockKind::Time:
        return fields::read_record(v, std::span<Field const>(), "struct LockKey", "", set, err);
    case LockKind::Text: {
        static constexpr Field k_fields[] = { fields::required("text") };
        return fields::read_record(v, k_fields, "struct LockKey", "struct variant LockKey::Text with 1 element", set, err);
    }
    case LockKind::Password: {
        static constexpr Field k_fields[] = { fields::required("salt"), fields::required("hash") };
        return fields::read_record(v, k_fields, "struct LockKey", "struct variant LockKey::Password with 2 elements", set, err);
    }
    case LockKind::Restart: {
        static constexpr Field k_fields[] = { fields::required("boot") };
        return fields::read_record(v, k_fields, "struct LockKey", "struct variant LockKey::Restart with 1 element", set, err);
    }
    }
    return true;
}

bool read_lock_key(json::Value const& v, LockKey& out, Err& err)
{
    out = LockKey {};
    if (v.is_object()) {
        json::Value const* kind = nullptr;
        for (auto const& [key, value] : v.as_object()) {
            if (key != "kind")
                continue;
            if (kind) {
                err = fields::duplicate_field("kind");
                return false;
            }
            kind = &value;
        }
        if (!kind) {
            err = fields::missing_field("kind");
            return false;
        }
        return fields::into(read_lock_kind, *kind, out.kind, err) && read_lock_key_fields(v, out, err);
    }
    if (v.is_array()) {
        auto const& items = v.as_array();
        if (items.empty()) {
            err = fields::missing_field("kind");
            return false;
        }
        if (!fields::into(read_lock_kind, items[0], out.kind, err))
            return false;
        return read_lock_key_fields(json::Value::array(json::Array(items.begin() + 1, items.end())), out, err);
    }
    err = fields::invalid_type(v, "struct LockKey");
    return false;
}

constexpr Field k_saved_fields[] = {
    fields::defaulted("bank"),
    fields::defaulted("sealed"),
    fields::defaulted("work"),
    fields::defaulted("visits"),
    fields::defaulted("removals"),
    fields::defaulted("browsersSealed"),
    fields::optional("lastWorkApp"),
    fields::defaulted("level"),
    fields::optional("lockUntil"),
    fields::defaulted("prefs"),
    fields::defaulted("setupDone"),
    fields::defaulted("todayLog"),
    fields::defaulted("lockKey"),
    fields::defaulted("schedule"),
    fields::defaulted("sealedSites"),
    fields::defaulted("workSites"),
    fields::defaulted("siteRemovals"),
    fields::defaulted("sitesAt"),
    fields::optional("away"),
};

bool read_saved_value(json::Value const& v, Saved& s, Err& err)
{
    return fields::read_record(
        v, k_saved_fields, "struct Saved", "",
        [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return read_bank(x, s.bank, e);
            case 1:
                return fields::to_list_of(x, s.sealed, read_app_rule, e);
            case 2:
                return fields::to_list_of(x, s.work, read_app_rule, e);
            case 3:
                return fields::to_list(x, s.visits, read_visit, e);
            case 4:
                return fields::to_list_of(x, s.removals, read_removal, e);
            case 5:
                return fields::to_bool(x, s.browsers_sealed, e);
            case 6:
                return fields::to_optional_string(x, s.last_work_app, e);
            case 7:
                return fields::into(read_level, x, s.level, e);
            case 8:
                return fields::to_optional_uint(x, "u64", s.lock_until, e);
            case 9:
                return fields::into(read_prefs, x, s.prefs, e);
            case 10:
                return fields::to_bool(x, s.setup_done, e);
            case 11:
                return fields::to_list_of(x, s.today_log, read_stretch, e);
            case 12:
                return read_lock_key(x, s.lock_key, e);
            case 13:
                return fields::to_list_of(x, s.schedule, read_window, e);
            case 14:
                return fields::to_string_list(x, s.sealed_sites, e);
            case 15:
                return fields::to_string_list(x, s.work_sites, e);
            case 16:
                return fields::to_list_of(x, s.site_removals, read_removal, e);
            case 17:
                return u64_of(x, s.sites_at, e);
            default:
                return fields::into(read_away, x, s.away, e);
            }
        },
        err);
}

void write_count_map(json::IndentedWriter& w, std::string_view key, CountMap const& counts)
{
    w.key(key);
    w.begin_object();
    for (auto const& [name, n] : counts) {
        w.key(name);
        w.uint(n);
    }
    w.end_object();
}

void write_day_log(json::IndentedWriter& w, DayLog const& d)
{
    w.begin_object();
    w.key("day");
    w.string(d.day);
    w.key("workMs");
    w.uint(d.work_ms);
    w.key("playMs");
    w.uint(d.play_ms);
    w.key("bankEndMs");
    w.uint(d.bank_end_ms);
    write_count_map(w, "opens", d.opens);
    w.key("earnedMs");
    w.uint(d.earned_ms);
    w.key("pocketMs");
    w.uint(d.pocket_ms);
    write_count_map(w, "tries", d.tries);
    w.end_object();
}

void write_bank(json::IndentedWriter& w, BankState const& b)
{
    w.begin_object();
    w.key("bankMs");
    w.uint(b.bank_ms);
    w.key("pocketUsedMs");
    w.uint(b.pocket_used_ms);
    write_count_map(w, "opensToday", b.opens_today);
    w.key("day");
    w.string(b.day);
    w.key("workMsToday");
    w.uint(b.work_ms_today);
    w.key("playMsToday");
    w.uint(b.play_ms_today);
    w.key("earnedMsToday");
    w.uint(b.earned_ms_today);
    write_count_map(w, "triesToday", b.tries_today);
    w.key("awayMsToday");
    w.uint(b.away_ms_today);
    write_list(w, "history", b.history, write_day_log);
    w.end_object();
}

void write_visit(json::IndentedWriter& w, Visit const& v)
{
    w.begin_object();
    w.key("app");
    w.string(v.app);
    w.key("pocket");
    w.boolean(v.pocket);
    w.key("limitMs");
    if (v.limit_ms)
        w.uint(*v.limit_ms);
    else
        w.null();
    w.key("playedMs");
    w.uint(v.played_ms);
    w.key("warned");
    w.boolean(v.warned);
    w.key("seenAt");
    w.uint(v.seen_at);
    w.end_object();
}

void write_lock_key(json::IndentedWriter& w, LockKey const& k)
{
    w.begin_object();
    w.key("kind");
    w.string(lock_kind_name(k.kind));
    switch (k.kind) {
    case LockKind::Time:
        break;
    case LockKind::Text:
        w.key("text");
        w.string(k.text);
        break;
    case LockKind::Password:
        w.key("salt");
        w.string(k.salt);
        w.key("hash");
        w.string(k.hash);
        break;
    case LockKind::Restart:
        w.key("boot");
        w.uint(k.boot);
        break;
    }
    w.end_object();
}

void write_text(json::IndentedWriter& w, std::string const& text) { w.string(text); }

}

std::string write_saved(Saved const& s)
{
    json::IndentedWriter w;
    w.begin_object();
    w.key("bank");
    write_bank(w, s.bank);
    write_app_rules(w, "sealed", s.sealed);
    write_app_rules(w, "work", s.work);
    write_list(w, "visits", s.visits, write_visit);
    write_removals(w, "removals", s.removals);
    w.key("browsersSealed");
    w.boolean(s.browsers_sealed);
    w.key("lastWorkApp");
    if (s.last_work_app)
        w.string(*s.last_work_app);
    else
        w.null();
    w.key("level");
    w.string(level_name(s.level));
    w.key("lockUntil");
    if (s.lock_until)
        w.uint(*s.lock_until);
    else
        w.null();
    w.key("prefs");
    write_prefs(w, s.prefs);
    w.key("setupDone");
    w.boolean(s.setup_done);
    write_list(w, "todayLog", s.today_log, write_stretch);
    w.key("lockKey");
    write_lock_key(w, s.lock_key);
    write_list(w, "schedule", s.schedule, write_window);
    write_list(w, "sealedSites", s.sealed_sites, write_text);
    write_list(w, "workSites", s.work_sites, write_text);
    write_removals(w, "siteRemovals", s.site_removals);
    w.key("sitesAt");
    w.uint(s.sites_at);
    w.key("away");
    write_away(w, s.away);
    w.end_object();
    return w.take();
}

Result<Saved> read_saved(std::string_view bytes)
{
    auto parsed = json::parse(bytes);
    if (!parsed)
        return Result<Saved>::failure(parsed.error());
    Saved saved;
    Err err;
    if (!read_saved_value(*parsed, saved, err))
        return Result<Saved>::failure(std::move(err));
    return saved;
}

}
