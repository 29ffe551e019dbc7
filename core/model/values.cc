/*
 * Builds the readers' error sentences and the bodies of the field kinds declared in values.h. Each
 * read returns false with a sentence in `err`. The shared checks live in to_uint, which the
 * integer kinds call, and to_enum, which Enum calls. The sentences all come from the small
 * builders at the top, so every kind words its faults the same way. Counts reads each entry as a
 * U32, then either writes the map through the JSON writer or builds it as a JSON value.
 */
#include "core/model/values.h"

#include <cstdint>
#include <limits>

namespace dorv::form {

std::string invalid_type(json::Value const& found, std::string_view expected)
{
    std::string out = "invalid type: ";
    out += found.describe();
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(json::Value const& found, std::string_view expected)
{
    std::string out = "invalid value: ";
    out += found.describe();
    out += ", expected ";
    out += expected;
    return out;
}

std::string missing_field(std::string_view key)
{
    std::string out = "missing field `";
    out += key;
    out += '`';
    return out;
}

std::string duplicate_field(std::string_view key)
{
    std::string out = "duplicate field `";
    out += key;
    out += '`';
    return out;
}

std::string invalid_length(std::size_t n, std::string_view expected)
{
    std::string out = "invalid length ";
    out += std::to_string(n);
    out += ", expected ";
    out += expected;
    return out;
}

std::string elements(std::size_t m) { return m == 1 ? std::string("1 element") : std::to_string(m) + " elements"; }

std::string elements_in_sequence(std::size_t m) { return elements(m) + " in sequence"; }

// Two names join with "or" and one name stands bare. Any other count, zero included, lists the
// names after "one of ": for example {a, b, c} gives "one of `a`, `b`, `c`", and an empty list
// gives just "one of ".
std::string one_of(std::span<std::string_view const> names)
{
    std::string out;
    if (names.size() == 2) {
        out += '`';
        out += names[0];
        out += "` or `";
        out += names[1];
        out += '`';
        return out;
    }
    if (names.size() == 1) {
        out += '`';
        out += names[0];
        out += '`';
        return out;
    }
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string unknown_variant(std::string_view found, std::span<std::string_view const> names)
{
    std::string out = "unknown variant `";
    out += found;
    out += "`, expected ";
    out += one_of(names);
    return out;
}

// `max` is the widest value the caller's type holds. For a u8 it is 255, so 300 fails with
// "invalid value: …, expected u8". On failure `out` is left untouched.
bool to_uint(json::Value const& v, std::uint64_t max, std::string_view type, std::uint64_t& out, std::string& err)
{
    if (v.is_uint()) {
        if (v.as_uint() > max) {
            err = invalid_value(v, type);
            return false;
        }
        out = v.as_uint();
        return true;
    }
    // Only an integer that is not held as unsigned reaches this test. It is still a number, so it
    // is reported as a wrong value rather than a wrong type.
    if (v.is_int()) {
        err = invalid_value(v, type);
        return false;
    }
    err = invalid_type(v, type);
    return false;
}

// The whole u64 range is accepted; only the error texts call the type "usize".
bool Count::read(json::Value const& v, u64& out, Source, std::string& err) { return to_uint(v, std::numeric_limits<u64>::max(), "usize", out, err); }

bool I64::read(json::Value const& v, std::int64_t& out, Source, std::string& err)
{
    if (v.is_int()) {
        out = v.as_int();
        return true;
    }
    // An unsigned value above the int64 maximum fails as a value fault, for example 2^63. A value
    // up to that maximum converts without change.
    if (v.is_uint()) {
        if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            err = invalid_value(v, "i64");
            return false;
        }
        out = static_cast<std::int64_t>(v.as_uint());
        return true;
    }
    err = invalid_type(v, "i64");
    return false;
}

bool Bool::read(json::Value const& v, bool& out, Source, std::string& err)
{
    if (!v.is_bool()) {
        err = invalid_type(v, "a boolean");
        return false;
    }
    out = v.as_bool();
    return true;
}

bool Text::read(json::Value const& v, std::string& out, Source, std::string& err)
{
    if (!v.is_string()) {
        err = invalid_type(v, "a string");
        return false;
    }
    out = v.as_string();
    return true;
}

// The index of the matched name becomes the value, so `names` must follow the enumeration's
// declared order. The name may come as a plain string or as an object with that one key.
bool to_enum(json::Value const& v, std::span<std::string_view const> names, Source source, std::uint8_t& out, std::string& err)
{
    auto lookup = [&](std::string const& name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                out = static_cast<std::uint8_t>(i);
                return true;
            }
        }
        err = unknown_variant(name, names);
        return false;
    };
    if (v.is_string())
        return lookup(v.as_string());
    if (v.is_object()) {
        auto const& members = v.as_object();
        if (members.size() != 1) {
            err = invalid_value(v, "map with a single key");
            return false;
        }
        // The key is looked up before its value is checked, so an unknown name fails as an unknown
        // variant even when its value is also wrong.
        if (!lookup(members[0].first))
            return false;
        json::Value const& unit = members[0].second;
        bool const empty_object = unit.is_object() && unit.as_object().empty();
        // The key's value must be null to stand for "no data". From a request an empty object is
        // also accepted; from the state file it is not.
        if (unit.is_null() || (source == Source::Request && empty_object))
            return true;
        err = invalid_type(unit, "unit");
        return false;
    }
    err = invalid_type(v, "string or map");
    return false;
}

bool Counts::read(json::Value const& v, CountMap& out, Source, std::string& err)
{
    if (!v.is_object()) {
        err = invalid_type(v, "a map");
        return false;
    }
    // The map is cleared first, so a failing entry leaves it holding only the entries read before
    // that entry. A name that appears twice keeps its later count, because insert_or_assign
    // replaces the earlier one.
    out.clear();
    for (auto const& [name, count] : v.as_object()) {
        u32 n = 0;
        // Every count goes through the same u32 check, whatever the source. For example 5000000000
        // fails with "expected u32".
        if (!U32::read(count, n, Source::StateFile, err))
            return false;
        out.insert_or_assign(name, n);
    }
    return true;
}

void Counts::write(json::Writer& w, CountMap const& counts)
{
    w.begin_object();
    // Entries are written in the map's own iteration order. value() below builds its members in
    // that same order.
    for (auto const& [name, n] : counts) {
        w.key(name);
        w.uint(n);
    }
    w.end_object();
}

json::Value Counts::value(CountMap const& counts)
{
    json::Object members;
    members.reserve(counts.size());
    for (auto const& [name, n] : counts)
        members.emplace_back(name, json::Value(n));
    return json::Value::object(std::move(members));
}

}
