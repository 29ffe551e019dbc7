/*
 * Reads and writes the saved state file through forms: a Saved record whose fields nest the bank
 * with its day history, the app lists, visits, removals, windows, sites, a lock key and the away
 * record. Every top-level field of Saved is Defaulted or Optional, while a visit needs all its
 * fields but limitMs. The lock key is read by hand in LockKeyValue: its kind is read first, that
 * kind's form is chosen, and the kind's own keys are read from the same object or from the
 * elements after the kind. write_saved writes indented text with keys in stored order; read_saved
 * parses the bytes and reads them under state-file rules.
 */
#include "core/model/saved.h"

#include "core/json/json.h"
#include "core/model/record_forms.h"
#include "core/model/records_json.h"

namespace dorv {

namespace {

using namespace form;

constexpr Field<DayLog> k_day_log_fields[] = {
    { "day", Defaulted, member<&DayLog::day, Text> },
    { "workMs", Defaulted, member<&DayLog::work_ms, U64> },
    { "playMs", Defaulted, member<&DayLog::play_ms, U64> },
    { "bankEndMs", Defaulted, member<&DayLog::bank_end_ms, U64> },
    { "opens", Defaulted, member<&DayLog::opens, Counts> },
    { "earnedMs", Defaulted, member<&DayLog::earned_ms, U64> },
    { "pocketMs", Defaulted, member<&DayLog::pocket_ms, U64> },
    { "tries", Defaulted, member<&DayLog::tries, Counts> },
};
constexpr Form<DayLog> k_day_log { "DayLog", k_day_log_fields };

constexpr Field<BankState> k_bank_fields[] = {
    { "bankMs", Defaulted, member<&BankState::bank_ms, U64> },
    { "pocketUsedMs", Defaulted, member<&BankState::pocket_used_ms, U64> },
    { "opensToday", Defaulted, member<&BankState::opens_today, Counts> },
    { "day", Defaulted, member<&BankState::day, Text> },
    { "workMsToday", Defaulted, member<&BankState::work_ms_today, U64> },
    { "playMsToday", Defaulted, member<&BankState::play_ms_today, U64> },
    { "earnedMsToday", Defaulted, member<&BankState::earned_ms_today, U64> },
    { "triesToday", Defaulted, member<&BankState::tries_today, Counts> },
    { "awayMsToday", Defaulted, member<&BankState::away_ms_today, U64> },
    { "history", Defaulted, member<&BankState::history, ListOf<Record<k_day_log>>> },
};
// `history` nests a list of DayLog records, each read by the day-log form above.
constexpr Form<BankState> k_bank { "BankState", k_bank_fields };

constexpr Field<Visit> k_visit_fields[] = {
    { "app", Required, member<&Visit::app, Text> },
    { "pocket", Required, member<&Visit::pocket, Bool> },
    { "limitMs", Optional, member<&Visit::limit_ms, Nullable<U64>> },
    { "playedMs", Required, member<&Visit::played_ms, U64> },
    { "warned", Required, member<&Visit::warned, Bool> },
    { "seenAt", Required, member<&Visit::seen_at, U64> },
};
// All fields but limitMs are Required, so a stored visit lacking any of them fails the whole read.
constexpr Form<Visit> k_visit { "Visit", k_visit_fields };

// A lock key is tagged by `kind`; each kind has keys of its own. In the order of LockKind.
constexpr Field<LockKey> k_text_key_fields[] = { { "text", Required, member<&LockKey::text, Text> } };
constexpr Field<LockKey> k_password_key_fields[] = {
    { "salt", Required, member<&LockKey::salt, Text> },
    { "hash", Required, member<&LockKey::hash, Text> },
};
constexpr Field<LockKey> k_restart_key_fields[] = { { "boot", Required, member<&LockKey::boot, U64> } };
// Time has an empty field list and so reads and writes no keys of its own; each other kind reads
// only its own keys into the shared LockKey.
constexpr Form<LockKey> k_lock_key_kinds[] = {
    { "variant LockKey::Time", {} },
    { "variant LockKey::Text", k_text_key_fields },
    { "variant LockKey::Password", k_password_key_fields },
    { "variant LockKey::Restart", k_restart_key_fields },
};

// Indexes by the enum's underlying value, so `kind` must be one of the four kinds listed in the
// table.
Form<LockKey> const& kind_form(LockKind kind) { return k_lock_key_kinds[static_cast<std::size_t>(kind)]; }

// `kind` may stand anywhere in the object, where the kind's own keys are read from the same
// object (`kind` is no key of theirs and is skipped); in the array form it comes first.
struct LockKeyValue {
    using Type = LockKey;

    static bool read(json::Value const& v, LockKey& out, Source source, std::string& err)
    {
        // Resets the key so fields of a kind read earlier never carry over into this one.
        out = LockKey {};
        if (v.is_object()) {
            json::Value const* kind = nullptr;
            // The whole object is scanned for "kind" before any field is read, so
            // {"text":"x","kind":…} works, and a second "kind" fails at once.
            for (auto const& [key, value] : v.as_object()) {
                if (key != "kind")
                    continue;
                if (kind) {
                    err = duplicate_field("kind");
                    return false;
                }
                kind = &value;
            }
            if (!kind) {
                err = missing_field("kind");
                return false;
            }
            // Short-circuits: a bad kind stops before any field is read; otherwise the same object
            // is read again by that kind's form.
            return read_kind(*kind, out, err) && read_record(kind_form(out.kind), v, source, out, err);
        }
        if (v.is_array()) {
            auto const& items = v.as_array();
            if (items.empty()) {
                err = missing_field("kind");
                return false;
            }
            if (!read_kind(items[0], out, err))
                return false;
            // Copies the elements after the kind so its form reads them positionally: a
            // password-kind array's next two texts become salt and then hash.
            json::Value const rest = json::Value::array(json::Array(items.begin() + 1, items.end()));
            return read_record(kind_form(out.kind), rest, source, out, err);
        }
        err = invalid_type(v, "struct LockKey");
        return false;
    }

    static void write(json::Writer& w, LockKey const& k)
    {
        // `kind` stands first in the state file; an answer would sort it among the others.
        if (w.sorted_keys()) {
            // An answer writer sorts keys, so the object from value() is handed over whole and the
            // writer places "kind" among the others.
            w.value(value(k));
            return;
        }
        w.begin_object();
        w.key("kind");
        w.string(lock_kind_name(k.kind));
        // Writes only the chosen kind's fields, after "kind", so a text key carries "text" and a
        // time key carries nothing more.
        write_members(w, kind_form(k.kind), k);
        w.end_object();
    }

    static json::Value value(LockKey const& k)
    {
        // "kind" goes first here too, followed by the fields of its kind alone.
        json::Object members;
        members.emplace_back("kind", json::Value(lock_kind_name(k.kind)));
        append_values(members, kind_form(k.kind), k);
        return json::Value::object(std::move(members));
    }

private:
    static bool read_kind(json::Value const& v, LockKey& out, std::string& err)
    {
        // A non-string or unknown kind fails with read_lock_kind's message, passed on unchanged.
        auto kind = read_lock_kind(v);
        if (!kind) {
            err = kind.error();
            return false;
        }
        out.kind = *kind;
        return true;
    }
};

// Under the stored key order used by write_saved, this array's order is the key order in the state
// file.
constexpr Field<Saved> k_saved_fields[] = {
    { "bank", Defaulted, member<&Saved::bank, Record<k_bank>> },
    { "sealed", Defaulted, member<&Saved::sealed, ListOf<Record<k_app_rule>>> },
    { "work", Defaulted, member<&Saved::work, ListOf<Record<k_app_rule>>> },
    { "visits", Defaulted, member<&Saved::visits, ListOf<Record<k_visit>>> },
    { "removals", Defaulted, member<&Saved::removals, ListOf<Record<k_removal>>> },
    { "browsersSealed", Defaulted, member<&Saved::browsers_sealed, Bool> },
    { "lastWorkApp", Optional, member<&Saved::last_work_app, Nullable<Text>> },
    { "level", Defaulted, member<&Saved::level, LevelName> },
    { "lockUntil", Optional, member<&Saved::lock_until, Nullable<U64>> },
    { "prefs", Defaulted, member<&Saved::prefs, Record<k_prefs>> },
    { "setupDone", Defaulted, member<&Saved::setup_done, Bool> },
    { "todayLog", Defaulted, member<&Saved::today_log, ListOf<Record<k_stretch>>> },
    { "lockKey", Defaulted, member<&Saved::lock_key, LockKeyValue> },
    { "schedule", Defaulted, member<&Saved::schedule, ListOf<Record<k_window>>> },
    { "sealedSites", Defaulted, member<&Saved::sealed_sites, ListOf<Text>> },
    { "workSites", Defaulted, member<&Saved::work_sites, ListOf<Text>> },
    { "siteRemovals", Defaulted, member<&Saved::site_removals, ListOf<Record<k_removal>>> },
    { "sitesAt", Defaulted, member<&Saved::sites_at, U64> },
    { "away", Optional, member<&Saved::away, Nullable<Record<k_away>>> },
};
constexpr Form<Saved> k_saved { "Saved", k_saved_fields };

}

std::string write_saved(Saved const& s, std::string buffer)
{
    // Clearing drops the old text but keeps the buffer's capacity, so a buffer passed back in is
    // reused rather than appended to.
    buffer.clear();
    return json::write_text(json::Writer::Layout::Indented, json::Writer::Keys::Stored,
        [&s](json::Writer& w) { write_record(w, k_saved, s); }, std::move(buffer));
}

Result<Saved> read_saved(std::string_view bytes)
{
    auto parsed = json::parse(bytes);
    // A parse error is returned as is, before any field is looked at.
    if (!parsed)
        return Result<Saved>::failure(parsed.error());
    return read_as(k_saved, *parsed, Source::StateFile);
}

}
