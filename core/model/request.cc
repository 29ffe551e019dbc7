#include "core/model/request.h"

#include "core/json/parser.h"
#include "core/model/fields.h"
#include "core/model/records_json.h"

#include <array>

namespace dorv {

using fields::Field;

namespace {

// In the order of the Request alternatives.
constexpr std::array<std::string_view, 21> k_tags {
    "status", "report", "open", "end", "startAway", "endAway", "add", "remove", "setLevel", "setPrefs", "setup",
    "addSite", "removeSite", "cancelSiteRemove", "lock", "unlock", "addWindow", "removeWindow", "cancelRemove", "apps",
    "sync",
};
static_assert(k_tags.size() == std::variant_size_v<Request>);

// Counts (a position, a length) name their integer type differently from the other u64s.
constexpr std::string_view k_count = "usize";

using Err = std::string;

bool u32_list(json::Value const& v, std::vector<u32>& out, Err& err)
{
    return fields::to_list(v, out, [](json::Value const& x, u32& u, Err& e) { return fields::to_uint(x, "u32", u, e); }, err);
}

bool lock_ask(json::Value const& v, LockAsk& out, Err& err)
{
    static constexpr Field k_fields[] = { fields::defaulted("kind"), fields::optional("length"), fields::optional("password") };
    out = LockAsk {};
    return fields::read_record(
        v, k_fields, "struct LockAsk", "",
        [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_string(x, out.kind, e);
            case 1:
                return fields::to_optional_uint(x, k_count, out.length, e);
            default:
                return fields::to_optional_string(x, out.password, e);
            }
        },
        err);
}

bool site_sync(json::Value const& v, std::optional<SiteSync>& out, Err& err)
{
    if (v.is_null()) {
        out.reset();
        return true;
    }
    static constexpr Field k_fields[] = { fields::defaulted("sealed"), fields::defaulted("work"), fields::defaulted("at"), fields::defaulted("first") };
    SiteSync sites;
    bool ok = fields::read_record(
        v, k_fields, "struct SiteSync", "",
        [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_string_list(x, sites.sealed, e);
            case 1:
                return fields::to_string_list(x, sites.work, e);
            case 2:
                return fields::to_uint(x, "u64", sites.at, e);
            default:
                return fields::to_bool(x, sites.first, e);
            }
        },
        err);
    if (ok)
        out = std::move(sites);
    return ok;
}

// One reader per variant over the buffered members (object form) or the elements after the
// tag (array form). The content is always an object or an array here.
template<typename T, std::size_t N, typename Set>
Result<Request> variant_from(json::Value const& content, Field const (&fields_)[N], std::string_view array_expected, T&& out, Set&& set)
{
    Err err;
    if (!fields::read_record(content, std::span<Field const>(fields_, N), "", array_expected, set, err))
        return Result<Request>::failure(std::move(err));
    return Request { std::move(out) };
}

Result<Request> read_variant(std::size_t tag, json::Value const& c)
{
    switch (tag) {
    case 0: {
        static constexpr Field f[] = { fields::required("since") };
        request::Status r;
        return variant_from(c, f, "struct variant Request::Status with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::to_uint(x, "u64", r.since, e);
        });
    }
    case 1: {
        static constexpr Field f[] = { fields::optional("frontPid", false), fields::required("idleMs"), fields::defaulted("visiblePids") };
        request::Report r;
        return variant_from(c, f, "struct variant Request::Report with 3 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_optional_uint(x, "u32", r.front_pid, e);
            case 1:
                return fields::to_uint(x, "u64", r.idle_ms, e);
            default:
                return u32_list(x, r.visible_pids, e);
            }
        });
    }
    case 2: {
        static constexpr Field f[] = { fields::required("app"), fields::optional("minutes", false), fields::required("pocket") };
        request::Open r;
        return variant_from(c, f, "struct variant Request::Open with 3 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_string(x, r.app, e);
            case 1:
                return fields::to_optional_uint(x, "u64", r.minutes, e);
            default:
                return fields::to_bool(x, r.pocket, e);
            }
        });
    }
    case 3: {
        static constexpr Field f[] = { fields::required("app") };
        request::End r;
        return variant_from(c, f, "struct variant Request::End with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::to_string(x, r.app, e);
        });
    }
    case 4: {
        static constexpr Field f[] = { fields::required("minutes") };
        request::StartAway r;
        return variant_from(c, f, "struct variant Request::StartAway with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::to_uint(x, "u64", r.minutes, e);
        });
    }
    case 5: {
        static constexpr Field f[] = { fields::required("worked") };
        request::EndAway r;
        return variant_from(c, f, "struct variant Request::EndAway with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::to_bool(x, r.worked, e);
        });
    }
    case 6: {
        static constexpr Field f[] = { fields::required("list"), fields::required("app") };
        request::Add r;
        return variant_from(c, f, "struct variant Request::Add with 2 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return i == 0 ? fields::into(list_from_request, x, r.list, e) : fields::into(app_rule_from_request, x, r.app, e);
        });
    }
    case 7: {
        static constexpr Field f[] = { fields::required("list"), fields::required("app"), fields::optional("sentence") };
        request::Remove r;
        return variant_from(c, f, "struct variant Request::Remove with 3 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::into(list_from_request, x, r.list, e);
            case 1:
                return fields::to_string(x, r.app, e);
            default:
                return fields::to_optional_string(x, r.sentence, e);
            }
        });
    }
    case 8: {
        static constexpr Field f[] = { fields::required("level"), fields::optional("sentence") };
        request::SetLevel r;
        return variant_from(c, f, "struct variant Request::SetLevel with 2 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return i == 0 ? fields::into(level_from_request, x, r.level, e) : fields::to_optional_string(x, r.sentence, e);
        });
    }
    case 9: {
        static constexpr Field f[] = { fields::required("prefs"), fields::optional("sentence") };
        request::SetPrefs r;
        return variant_from(c, f, "struct variant Request::SetPrefs with 2 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return i == 0 ? fields::into(prefs_from_request, x, r.prefs, e) : fields::to_optional_string(x, r.sentence, e);
        });
    }
    case 10: {
        static constexpr Field f[] = { fields::required("level"), fields::required("prefs"), fields::defaulted("sealed"),
            fields::defaulted("work"), fields::defaulted("sealedSites"), fields::defaulted("workSites") };
        request::Setup r;
        return variant_from(c, f, "struct variant Request::Setup with 6 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::into(level_from_request, x, r.level, e);
            case 1:
                return fields::into(prefs_from_request, x, r.prefs, e);
            case 2:
                return fields::to_list_of(x, r.sealed, app_rule_from_request, e);
            case 3:
                return fields::to_list_of(x, r.work, app_rule_from_request, e);
            case 4:
                return fields::to_string_list(x, r.sealed_sites, e);
            default:
                return fields::to_string_list(x, r.work_sites, e);
            }
        });
    }
    case 11: {
        static constexpr Field f[] = { fields::required("list"), fields::required("site") };
        request::AddSite r;
        return variant_from(c, f, "struct variant Request::AddSite with 2 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return i == 0 ? fields::into(list_from_request, x, r.list, e) : fields::to_string(x, r.site, e);
        });
    }
    case 12: {
        static constexpr Field f[] = { fields::required("list"), fields::required("site"), fields::optional("sentence") };
        request::RemoveSite r;
        return variant_from(c, f, "struct variant Request::RemoveSite with 3 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::into(list_from_request, x, r.list, e);
            case 1:
                return fields::to_string(x, r.site, e);
            default:
                return fields::to_optional_string(x, r.sentence, e);
            }
        });
    }
    case 13: {
        static constexpr Field f[] = { fields::required("site") };
        request::CancelSiteRemove r;
        return variant_from(c, f, "struct variant Request::CancelSiteRemove with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::to_string(x, r.site, e);
        });
    }
    case 14: {
        static constexpr Field f[] = { fields::required("until"), fields::defaulted("key") };
        request::Lock r;
        return variant_from(c, f, "struct variant Request::Lock with 2 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return i == 0 ? fields::to_uint(x, "u64", r.until, e) : lock_ask(x, r.key, e);
        });
    }
    case 15: {
        static constexpr Field f[] = { fields::optional("text"), fields::optional("password") };
        request::Unlock r;
        return variant_from(c, f, "", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return fields::to_optional_string(x, i == 0 ? r.text : r.password, e);
        });
    }
    case 16: {
        static constexpr Field f[] = { fields::required("window") };
        request::AddWindow r;
        return variant_from(c, f, "struct variant Request::AddWindow with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::into(window_from_request, x, r.window, e);
        });
    }
    case 17: {
        static constexpr Field f[] = { fields::required("index"), fields::optional("sentence") };
        request::RemoveWindow r;
        return variant_from(c, f, "struct variant Request::RemoveWindow with 2 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            return i == 0 ? fields::to_uint(x, k_count, r.index, e) : fields::to_optional_string(x, r.sentence, e);
        });
    }
    case 18: {
        static constexpr Field f[] = { fields::required("app") };
        request::CancelRemove r;
        return variant_from(c, f, "struct variant Request::CancelRemove with 1 element", r, [&](std::size_t, json::Value const& x, Err& e) {
            return fields::to_string(x, r.app, e);
        });
    }
    case 19: {
        // No fields: every member is ignored; only the array form can fail (too long).
        if (c.is_array() && !c.as_array().empty())
            return Result<Request>::failure(fields::invalid_length(c.as_array().size(), fields::elements_in_sequence(0)));
        return Request { request::Apps {} };
    }
    default: {
        static constexpr Field f[] = { fields::required("bankDeltaMs"), fields::required("pocketDeltaMs"), fields::required("day"),
            fields::optional("sites") };
        request::Sync r;
        return variant_from(c, f, "struct variant Request::Sync with 4 elements", r, [&](std::size_t i, json::Value const& x, Err& e) {
            switch (i) {
            case 0:
                return fields::to_i64(x, r.bank_delta_ms, e);
            case 1:
                return fields::to_i64(x, r.pocket_delta_ms, e);
            case 2:
                return fields::to_string(x, r.day, e);
            default:
                return site_sync(x, r.sites, e);
            }
        });
    }
    }
}

// Reads the tag's value and judges it at once. Errors carry the reader's position: after a
// value that was consumed, at an array or object that was only looked at.
bool read_tag(json::Parser& p, std::size_t& tag)
{
    int c = p.peek_ws();
    if (c == '"') {
        p.eat();
        std::string name;
        if (!p.parse_string_body(name))
            return false;
        for (std::size_t i = 0; i < k_tags.size(); ++i) {
            if (k_tags[i] == name) {
                tag = i;
                return true;
            }
        }
        return p.fail(fields::unknown_variant(name, k_tags));
    }
    if (c == '[')
        return p.fail(fields::invalid_type(json::Value::array(), "variant identifier"));
    if (c == '{')
        return p.fail(fields::invalid_type(json::Value::object(), "variant identifier"));
    json::Value found;
    if (!p.parse_value(found))
        return false;
    return p.fail(fields::invalid_type(found, "variant identifier"));
}

Result<Request> fail(json::Parser& p) { return Result<Request>::failure(p.take_error()); }

// An error of the whole object or array (a missing or repeated tag) is reported once the
// reader has moved over white space and, where it is there, the closing bracket.
Result<Request> fail_closing(json::Parser& p, std::string_view message, char close)
{
    int c = p.peek_ws();
    if (c == close) {
        p.eat();
    } else if (close == ']' && c == ',') {
        p.eat();
        p.peek_ws();
    }
    p.fail(message);
    return fail(p);
}

Result<Request> finish(json::Parser& p, std::size_t tag, json::Value const& content)
{
    auto request = read_variant(tag, content);
    if (!request)
        return request;
    if (!p.end())
        return fail(p);
    return request;
}

Result<Request> read_object_form(json::Parser& p)
{
    if (!p.enter())
        return fail(p);
    p.eat();
    json::Object members;
    std::optional<std::size_t> tag;
    bool first = true;
    std::string key;
    for (;;) {
        int r = p.next_key(first, key);
        if (r < 0)
            return fail(p);
        if (r == 0)
            break;
        if (key == "type") {
            if (tag)
                return fail_closing(p, "duplicate field `type`", '}');
            std::size_t t = 0;
            if (!p.object_colon() || !read_tag(p, t))
                return fail(p);
            tag = t;
            continue;
        }
        if (!p.object_colon())
            return fail(p);
        members.emplace_back(std::move(key), json::Value());
        key.clear();
        if (!p.parse_value(members.back().second))
            return fail(p);
    }
    if (!tag)
        return fail_closing(p, "missing field `type`", '}');
    p.leave();
    p.eat();
    return finish(p, *tag, json::Value::object(std::move(members)));
}

Result<Request> read_array_form(json::Parser& p)
{
    if (!p.enter())
        return fail(p);
    p.eat();
    bool first = true;
    int r = p.next_element(first);
    if (r < 0)
        return fail(p);
    if (r == 0)
        return fail_closing(p, "missing field `type`", ']');
    std::size_t tag = 0;
    if (!read_tag(p, tag))
        return fail(p);
    json::Array items;
    for (;;) {
        r = p.next_element(first);
        if (r < 0)
            return fail(p);
        if (r == 0)
            break;
        items.emplace_back();
        if (!p.parse_value(items.back()))
            return fail(p);
    }
    p.leave();
    p.eat();
    return finish(p, tag, json::Value::array(std::move(items)));
}

}

std::string_view request_tag(Request const& request) { return k_tags[request.index()]; }

Result<Request> read_request(std::string_view text)
{
    json::Parser p(text);
    int c = p.peek_ws();
    if (c == '{')
        return read_object_form(p);
    if (c == '[')
        return read_array_form(p);
    json::Value found;
    if (!p.parse_value(found))
        return fail(p);
    p.fail(fields::invalid_type(found, "internally tagged enum Request"));
    return fail(p);
}

}
