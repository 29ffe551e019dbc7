/*
 * Reads and writes the Request variant through one table with an entry per alternative: its tag,
 * the name its error texts use, and functions that read or build its fields by a Form.
 * read_request takes, by the first character, the object form, where "type" may stand anywhere and
 * the other members are buffered, or the array form, where the tag comes first and the rest are
 * buffered. The tag is judged as soon as it is read, the buffer goes to that entry's reader, and
 * then only white space may follow. request_value runs the table the other way and adds the tag.
 */
#include "core/model/request.h"

#include "core/json/parser.h"
#include "core/model/record_forms.h"

#include <array>

namespace dorv {

namespace {

using namespace form;
namespace req = request;

// `length` is a count: its texts name its type "usize", as those of `index` do.
constexpr Field<LockAsk> k_lock_ask_fields[] = {
    { "kind", Defaulted, member<&LockAsk::kind, Text> },
    { "length", Optional, member<&LockAsk::length, Nullable<Count>> },
    { "password", Optional, member<&LockAsk::password, Nullable<Text>> },
};
// With `kind` Defaulted, an ask that leaves it out keeps the empty string from LockAsk's
// initialiser, the kind the rules treat as a lock that ends only by time.
constexpr Form<LockAsk> k_lock_ask { "LockAsk", k_lock_ask_fields };

constexpr Field<SiteSync> k_site_sync_fields[] = {
    { "sealed", Defaulted, member<&SiteSync::sealed, ListOf<Text>> },
    { "work", Defaulted, member<&SiteSync::work, ListOf<Text>> },
    { "at", Defaulted, member<&SiteSync::at, U64> },
    { "first", Defaulted, member<&SiteSync::first, Bool> },
};
// Every field is Defaulted, so the extension may send any subset of its lists and stamps.
constexpr Form<SiteSync> k_site_sync { "SiteSync", k_site_sync_fields };

using AppRules = ListOf<Record<k_app_rule>>;
using Sentence = Nullable<Text>;

// The fields of each variant, in the order of the array form. The array form must give
// `frontPid` and `minutes` (null for none); the other optional fields may be left off its end.
constexpr Field<req::Status> k_status[] = { { "since", Required, member<&req::Status::since, U64> } };
constexpr Field<req::Report> k_report[] = {
    { "frontPid", OptionalInPlace, member<&req::Report::front_pid, Nullable<U32>> },
    { "idleMs", Required, member<&req::Report::idle_ms, U64> },
    { "visiblePids", Defaulted, member<&req::Report::visible_pids, ListOf<U32>> },
};
constexpr Field<req::Open> k_open[] = {
    { "app", Required, member<&req::Open::app, Text> },
    { "minutes", OptionalInPlace, member<&req::Open::minutes, Nullable<U64>> },
    { "pocket", Required, member<&req::Open::pocket, Bool> },
};
constexpr Field<req::End> k_end[] = { { "app", Required, member<&req::End::app, Text> } };
constexpr Field<req::StartAway> k_start_away[] = { { "minutes", Required, member<&req::StartAway::minutes, U64> } };
constexpr Field<req::EndAway> k_end_away[] = { { "worked", Required, member<&req::EndAway::worked, Bool> } };
// `app` is read by the whole AppRule form, so an add carries a complete rule object or array, not
// just an app name.
constexpr Field<req::Add> k_add[] = {
    { "list", Required, member<&req::Add::list, ListName> },
    { "app", Required, member<&req::Add::app, Record<k_app_rule>> },
};
constexpr Field<req::Remove> k_remove[] = {
    { "list", Required, member<&req::Remove::list, ListName> },
    { "app", Required, member<&req::Remove::app, Text> },
    { "sentence", Optional, member<&req::Remove::sentence, Sentence> },
};
constexpr Field<req::SetLevel> k_set_level[] = {
    { "level", Required, member<&req::SetLevel::level, LevelName> },
    { "sentence", Optional, member<&req::SetLevel::sentence, Sentence> },
};
constexpr Field<req::SetPrefs> k_set_prefs[] = {
    { "prefs", Required, member<&req::SetPrefs::prefs, Record<k_prefs>> },
    { "sentence", Optional, member<&req::SetPrefs::sentence, Sentence> },
};
constexpr Field<req::Setup> k_setup[] = {
    { "level", Required, member<&req::Setup::level, LevelName> },
    { "prefs", Required, member<&req::Setup::prefs, Record<k_prefs>> },
    { "sealed", Defaulted, member<&req::Setup::sealed, AppRules> },
    { "work", Defaulted, member<&req::Setup::work, AppRules> },
    { "sealedSites", Defaulted, member<&req::Setup::sealed_sites, ListOf<Text>> },
    { "workSites", Defaulted, member<&req::Setup::work_sites, ListOf<Text>> },
};
constexpr Field<req::AddSite> k_add_site[] = {
    { "list", Required, member<&req::AddSite::list, ListName> },
    { "site", Required, member<&req::AddSite::site, Text> },
};
constexpr Field<req::RemoveSite> k_remove_site[] = {
    { "list", Required, member<&req::RemoveSite::list, ListName> },
    { "site", Required, member<&req::RemoveSite::site, Text> },
    { "sentence", Optional, member<&req::RemoveSite::sentence, Sentence> },
};
constexpr Field<req::CancelSiteRemove> k_cancel_site_remove[] = { { "site", Required, member<&req::CancelSiteRemove::site, Text> } };
// `key` nests the LockAsk form; with it Defaulted, a lock sent without a key keeps an empty
// LockAsk.
constexpr Field<req::Lock> k_lock[] = {
    { "until", Required, member<&req::Lock::until, U64> },
    { "key", Defaulted, member<&req::Lock::key, Record<k_lock_ask>> },
};
constexpr Field<req::Unlock> k_unlock[] = {
    { "text", Optional, member<&req::Unlock::text, Nullable<Text>> },
    { "password", Optional, member<&req::Unlock::password, Nullable<Text>> },
};
constexpr Field<req::AddWindow> k_add_window[] = { { "window", Required, member<&req::AddWindow::window, Record<k_window>> } };
constexpr Field<req::RemoveWindow> k_remove_window[] = {
    { "index", Required, member<&req::RemoveWindow::index, Count> },
    { "sentence", Optional, member<&req::RemoveWindow::sentence, Sentence> },
};
constexpr Field<req::CancelRemove> k_cancel_remove[] = { { "app", Required, member<&req::CancelRemove::app, Text> } };
// `apps` has no fields: every member of its object is skipped.
constexpr std::span<Field<req::Apps> const> k_apps {};
// The two deltas are signed (I64), so the bank and pocket may move down as well as up; `sites` may
// be absent or null.
constexpr Field<req::Sync> k_sync[] = {
    { "bankDeltaMs", Required, member<&req::Sync::bank_delta_ms, I64> },
    { "pocketDeltaMs", Required, member<&req::Sync::pocket_delta_ms, I64> },
    { "day", Required, member<&req::Sync::day, Text> },
    { "sites", Optional, member<&req::Sync::sites, Nullable<Record<k_site_sync>>> },
};

// The position of T among the Request alternatives.
template<typename T, std::size_t I = 0>
constexpr std::size_t alternative_index()
{
    if constexpr (std::is_same_v<T, std::variant_alternative_t<I, Request>>)
        return I;
    else
        return alternative_index<T, I + 1>();
}

// The key of the tag in the object form.
constexpr std::string_view k_tag_key = "type";

// One entry of the request table: reading and writing a variant both pass through its function
// pointers, with `name` passed along so messages name the variant.
struct Variant {
    std::string_view tag;
    // What the texts call the variant: "variant Request::Status".
    std::string_view name;
    // Checked against the entry's position by in_alternative_order, which lets request.index()
    // index the table directly.
    std::size_t alternative;
    // Reads the variant's fields from the buffered members (object form) or from the elements
    // after the tag (array form); `content` is always an object or an array.
    Result<Request> (*read)(std::string_view name, json::Value const& content);
    // The variant's fields as the members of an object.
    json::Value (*value)(std::string_view name, Request const& request);
};

// T is taken from the field array's element type, and a Form is built on the spot from the entry's
// name and Fields, so every variant shares this one reader.
template<auto const& Fields>
Result<Request> read_variant(std::string_view name, json::Value const& content)
{
    using T = typename std::remove_cvref_t<decltype(Fields[0])>::Type;
    // Starts from T's initialisers, the values a field left at its default keeps.
    T out {};
    std::string err;
    if (!read_record(Form<T> { name, Fields }, content, Source::Request, out, err))
        return Result<Request>::failure(std::move(err));
    return Request { std::move(out) };
}

template<auto const& Fields>
json::Value variant_value(std::string_view name, Request const& request)
{
    using T = typename std::remove_cvref_t<decltype(Fields[0])>::Type;
    // std::get<T> needs the request to hold T; request_value picks the entry by request.index(),
    // which guarantees that.
    return record_value(Form<T> { name, Fields }, std::get<T>(request));
}

template<auto const& Fields>
constexpr Variant variant(std::string_view tag, std::string_view name)
{
    using T = typename std::remove_cvref_t<decltype(Fields[0])>::Type;
    // Builds a whole table entry at compile time, with the alternative index worked out from the
    // fields' struct type, so an entry cannot be paired with the wrong struct silently.
    return { tag, name, alternative_index<T>(), &read_variant<Fields>, &variant_value<Fields> };
}

// In the order of the Request alternatives, which is the order the bad-tag error lists them in.
constexpr Variant k_variants[] = {
    variant<k_status>("status", "variant Request::Status"),
    variant<k_report>("report", "variant Request::Report"),
    variant<k_open>("open", "variant Request::Open"),
    variant<k_end>("end", "variant Request::End"),
    variant<k_start_away>("startAway", "variant Request::StartAway"),
    variant<k_end_away>("endAway", "variant Request::EndAway"),
    variant<k_add>("add", "variant Request::Add"),
    variant<k_remove>("remove", "variant Request::Remove"),
    variant<k_set_level>("setLevel", "variant Request::SetLevel"),
    variant<k_set_prefs>("setPrefs", "variant Request::SetPrefs"),
    variant<k_setup>("setup", "variant Request::Setup"),
    variant<k_add_site>("addSite", "variant Request::AddSite"),
    variant<k_remove_site>("removeSite", "variant Request::RemoveSite"),
    variant<k_cancel_site_remove>("cancelSiteRemove", "variant Request::CancelSiteRemove"),
    variant<k_lock>("lock", "variant Request::Lock"),
    variant<k_unlock>("unlock", "variant Request::Unlock"),
    variant<k_add_window>("addWindow", "variant Request::AddWindow"),
    variant<k_remove_window>("removeWindow", "variant Request::RemoveWindow"),
    variant<k_cancel_remove>("cancelRemove", "variant Request::CancelRemove"),
    variant<k_apps>("apps", "variant Request::Apps"),
    variant<k_sync>("sync", "variant Request::Sync"),
};

constexpr bool in_alternative_order()
{
    for (std::size_t i = 0; i < std::size(k_variants); ++i) {
        if (k_variants[i].alternative != i)
            return false;
    }
    return std::size(k_variants) == std::variant_size_v<Request>;
}
// For example, a Request holding request::Lock has index 14 and finds "lock" at k_variants[14]; a
// missing, extra or misplaced entry stops the build here.
static_assert(in_alternative_order(), "one table entry per Request alternative, in the same order");

// The tags alone, in table order, for the tag search and for the list the unknown-tag error names.
constexpr auto k_tags = [] {
    std::array<std::string_view, std::size(k_variants)> tags {};
    for (std::size_t i = 0; i < tags.size(); ++i)
        tags[i] = k_variants[i].tag;
    return tags;
}();

// Reads the tag's value and judges it at once. Errors carry the reader's position: after a
// value that was consumed, at an array or object that was only looked at.
bool read_tag(json::Parser& p, std::size_t& tag)
{
    // A string is parsed and matched; an array or object fails while the reader still stands at
    // its bracket; any other value is parsed first, so its error position falls after it.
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
        // The index found here is the table index, and through the static_assert also the Request
        // alternative.
        return p.fail(unknown_variant(name, k_tags));
    }
    if (c == '[')
        return p.fail(invalid_type(json::Value::array(), "variant identifier"));
    if (c == '{')
        return p.fail(invalid_type(json::Value::object(), "variant identifier"));
    json::Value found;
    if (!p.parse_value(found))
        return false;
    return p.fail(invalid_type(found, "variant identifier"));
}

// Hands on the error the parser holds; each path calls it only after the parser has failed.
Result<Request> fail(json::Parser& p) { return Result<Request>::failure(p.take_error()); }

// An error of the whole object or array (a missing or repeated tag) is reported once the
// reader has moved over white space and, where it is there, the closing bracket.
Result<Request> fail_closing(json::Parser& p, std::string_view message, char close)
{
    // Moves the position past white space and a closing bracket before failing; in the array form
    // a comma there is also stepped over, along with the white space after it.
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
    // The fields are judged before the rest of the text, so a bad field is reported even when junk
    // follows the value.
    auto request = k_variants[tag].read(k_variants[tag].name, content);
    if (!request)
        return request;
    // After a good read, only white space may remain; otherwise the parser's error is returned in
    // place of the request.
    if (!p.end())
        return fail(p);
    return request;
}

Result<Request> read_object_form(json::Parser& p)
{
    if (!p.enter())
        return fail(p);
    // Consumes the opening brace that read_request only peeked at.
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
        // The tag is taken out of the member stream and never buffered, so the variant's reader
        // sees only its own members.
        if (key == k_tag_key) {
            // A second "type" is refused even when both name the same tag.
            if (tag)
                return fail_closing(p, duplicate_field(k_tag_key), '}');
            std::size_t t = 0;
            if (!p.object_colon() || !read_tag(p, t))
                return fail(p);
            tag = t;
            continue;
        }
        if (!p.object_colon())
            return fail(p);
        // `key` is moved into the buffer and then cleared, so next_key is always handed an empty
        // string, whatever moving left in it.
        members.emplace_back(std::move(key), json::Value());
        key.clear();
        if (!p.parse_value(members.back().second))
            return fail(p);
    }
    // Checked only once the object has closed, since the tag may come last, as in
    // {"since":1,"type":"status"}; {"since":1} alone fails as a missing tag.
    if (!tag)
        return fail_closing(p, missing_field(k_tag_key), '}');
    p.leave();
    p.eat();
    // The buffered members keep their arrival order and are read as one object by the variant's
    // form.
    return finish(p, *tag, json::Value::object(std::move(members)));
}

Result<Request> read_array_form(json::Parser& p)
{
    if (!p.enter())
        return fail(p);
    p.eat();
    bool first = true;
    // The first element must be the tag: [] fails as a missing tag, while ["status",5] yields tag
    // 0 and the buffer [5], which the status fields read as since = 5.
    int r = p.next_element(first);
    if (r < 0)
        return fail(p);
    if (r == 0)
        return fail_closing(p, missing_field(k_tag_key), ']');
    // `first` is passed on from the tag's call into the loop, so the loop reads the elements after
    // the tag rather than starting the array anew.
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
    // The elements after the tag, in order, are read positionally by the variant's fields.
    return finish(p, tag, json::Value::array(std::move(items)));
}

}

// Direct indexing, valid because the static_assert ties table order to alternative order.
std::string_view request_tag(Request const& request) { return k_variants[request.index()].tag; }

json::Value request_value(Request const& request)
{
    Variant const& variant = k_variants[request.index()];
    json::Value out = variant.value(variant.name, request);
    // The tag is set on the object the fields built; no variant has a field named "type", so it
    // never collides with one.
    out.set(k_tag_key, json::Value(variant.tag));
    return out;
}

Result<Request> read_request(std::string_view text)
{
    json::Parser p(text);
    // Only the first non-space character picks the form; a brace or bracket is left for the form
    // reader to consume.
    int c = p.peek_ws();
    if (c == '{')
        return read_object_form(p);
    if (c == '[')
        return read_array_form(p);
    json::Value found;
    // Any other value is parsed in full so malformed text gets the parser's own error; a
    // well-formed value such as 42 fails naming "internally tagged enum Request".
    if (!p.parse_value(found))
        return fail(p);
    p.fail(invalid_type(found, "internally tagged enum Request"));
    return fail(p);
}

}
