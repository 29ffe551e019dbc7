#pragma once

// The one set of rules by which every record is read from a parsed JSON value, in requests
// and in the state file alike: keys in any order, unknown keys skipped, a known key twice is
// "duplicate field `k`", the first missing required key is "missing field `k`", and the
// record may also come as an array of its values in field order. Internal to core/model.

#include "core/json/json.h"
#include "core/model/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::fields {

// Error texts.
std::string invalid_type(json::Value const& found, std::string_view expected);
std::string invalid_value(json::Value const& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t n, std::string_view expected);
// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t m);
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<std::string_view const> names);
std::string unknown_variant(std::string_view found, std::span<std::string_view const> names);

// Scalars. Each returns false and sets `err` when the value does not fit.
// `type` names the integer type in the texts ("u64", "u32", "usize", …).
bool to_uint(json::Value const& v, std::uint64_t max, std::string_view type, std::uint64_t& out, std::string& err);
template<typename T>
bool to_uint(json::Value const& v, std::string_view type, T& out, std::string& err)
{
    std::uint64_t u = 0;
    if (!to_uint(v, static_cast<std::uint64_t>(static_cast<T>(~T(0))), type, u, err))
        return false;
    out = static_cast<T>(u);
    return true;
}
bool to_i64(json::Value const& v, std::int64_t& out, std::string& err);
bool to_bool(json::Value const& v, bool& out, std::string& err);
bool to_string(json::Value const& v, std::string& out, std::string& err);
bool to_string_list(json::Value const& v, std::vector<std::string>& out, std::string& err);
// Null is none; anything else is read as by to_string / to_uint.
bool to_optional_string(json::Value const& v, std::optional<std::string>& out, std::string& err);
template<typename T>
bool to_optional_uint(json::Value const& v, std::string_view type, std::optional<T>& out, std::string& err)
{
    if (v.is_null()) {
        out.reset();
        return true;
    }
    T value {};
    if (!to_uint(v, type, value, err))
        return false;
    out = value;
    return true;
}

// Where a value comes from: the state file is stricter about enumerations.
enum class Source : std::uint8_t { Request, StateFile };

// An enumeration value by its name, as a string or as an object with that one key.
bool to_enum(json::Value const& v, std::span<std::string_view const> names, Source source, std::uint8_t& out, std::string& err);

enum class Presence : std::uint8_t {
    Required,  // missing is "missing field"
    Optional,  // missing (or null, which the setter handles) is none
    Defaulted, // missing keeps the record's default
};

struct Field {
    std::string_view key;
    Presence presence;
    // In the array form the value may be left off the end (defaulted fields always may).
    bool array_may_omit;
};

inline constexpr Field required(std::string_view key) { return { key, Presence::Required, false }; }
inline constexpr Field optional(std::string_view key, bool may_omit = true) { return { key, Presence::Optional, may_omit }; }
inline constexpr Field defaulted(std::string_view key) { return { key, Presence::Defaulted, true }; }

// Reads a record from an object or an array. `set(index, value, err)` converts one field's
// value into the record and returns false with `err` set when it cannot. `type_expected` is
// what an invalid type names ("struct AppRule"); `array_expected` what a short array names
// ("struct AppRule with 3 elements"; unused when every field may be left off).
template<typename Set>
bool read_record(json::Value const& v, std::span<Field const> fields, std::string_view type_expected,
    std::string_view array_expected, Set&& set, std::string& err)
{
    if (v.is_object()) {
        std::uint64_t seen = 0;
        for (auto const& [key, value] : v.as_object()) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != key)
                ++i;
            if (i == fields.size())
                continue;
            if (seen & (std::uint64_t(1) << i)) {
                err = duplicate_field(key);
                return false;
            }
            seen |= std::uint64_t(1) << i;
            if (!set(i, value, err))
                return false;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].presence == Presence::Required && !(seen & (std::uint64_t(1) << i))) {
                err = missing_field(fields[i].key);
                return false;
            }
        }
        return true;
    }
    if (v.is_array()) {
        auto const& items = v.as_array();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < items.size()) {
                if (!set(i, items[i], err))
                    return false;
            } else if (!fields[i].array_may_omit) {
                // N counts the values given, not the position of the first one missing: an
                // omittable value may stand between them.
                err = invalid_length(items.size(), array_expected);
                return false;
            }
        }
        if (items.size() > fields.size()) {
            err = invalid_length(items.size(), elements_in_sequence(fields.size()));
            return false;
        }
        return true;
    }
    err = invalid_type(v, type_expected);
    return false;
}

// A JSON array read element by element; the first failing element fails the whole list.
template<typename T, typename Read>
bool to_list(json::Value const& v, std::vector<T>& out, Read&& read, std::string& err)
{
    if (!v.is_array()) {
        err = invalid_type(v, "a sequence");
        return false;
    }
    out.clear();
    out.reserve(v.as_array().size());
    for (auto const& item : v.as_array()) {
        out.emplace_back();
        if (!read(item, out.back(), err))
            return false;
    }
    return true;
}

// Adapts a reader that returns a Result (`read(v)`) to the setters' form: false with `err` set
// when it fails.
template<typename T, typename Read>
bool into(Read&& read, json::Value const& v, T& out, std::string& err)
{
    auto r = read(v);
    if (!r) {
        err = r.error();
        return false;
    }
    out = std::move(*r);
    return true;
}

// A list whose elements a Result-returning reader reads.
template<typename T, typename Read>
bool to_list_of(json::Value const& v, std::vector<T>& out, Read&& read, std::string& err)
{
    return to_list(v, out, [&](json::Value const& x, T& item, std::string& e) { return into(read, x, item, e); }, err);
}

}
