#pragma once

// A record's form: one description of its fields (key, presence, member, kind of value) that
// the reader, the state-file writer and the answer writer all walk, so each field is named
// once. The guard's readers and writers walk them; a client that reads an answer by hand looks
// a field's key up here (`key_of`) rather than spelling it again.
//
//     constexpr Field<Removal> k_removal_fields[] = {
//         { "app", Required, member<&Removal::app, Text> },
//         { "at", Required, member<&Removal::at, U64> },
//     };
//     constexpr Form<Removal> k_removal { "Removal", k_removal_fields };
//
// Reading follows one set of rules for requests and the state file alike: keys in any order,
// unknown keys skipped with their values, a known key twice is "duplicate field `k`", the
// first required key (in field order) that did not come is "missing field `k`". A record may
// also come as an array of its values in field order, which may end early only where every
// field after it may be left off. Writing puts the keys in field order, or in byte order for
// the answers.

#include "core/model/values.h"
#include "core/result.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dorv::form {

enum class Presence : std::uint8_t {
    Required,        // missing is "missing field `k`"
    Defaulted,       // missing keeps the record's default
    Optional,        // missing is none (as null is); the array form may end before it
    OptionalInPlace, // as Optional, but the array form must hold its place (null for none)
    OptionalLeftOut, // as Optional, but none is written by leaving the key out, never as null
};
using enum Presence;

// How a field reaches its member. Made by `member<&R::m, Kind>`.
template<typename R>
struct Access {
    bool (*read)(json::Value const&, R&, Source, std::string&);
    void (*write)(json::Writer&, R const&);
    json::Value (*value)(R const&);
    bool (*absent)(R const&); // whether the member holds none
};

template<typename R>
struct Field {
    using Type = R;
    std::string_view key;
    Presence presence;
    Access<R> access;
};

// Records have a handful of fields; `seen` in read_record holds one bit per field.
inline constexpr std::size_t k_max_fields = 64;

template<typename R>
struct Form {
    using Type = R;

    constexpr Form(std::string_view record_name, std::span<Field<R> const> record_fields)
        : name(record_name)
        , fields(record_fields)
    {
        assert(fields.size() <= k_max_fields);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::size_t j = i;
            for (; j > 0 && fields[i].key < fields[sorted[j - 1]].key; --j)
                sorted[j] = sorted[j - 1];
            sorted[j] = static_cast<std::uint8_t>(i);
        }
    }

    // What the error texts call the record after "struct ": "AppRule", "variant Request::Status".
    std::string_view name;
    std::span<Field<R> const> fields;
    // The fields' positions in the byte order of their keys, the order answers write them in;
    // worked out once, when the form is made (at compile time for the constant ones).
    std::array<std::uint8_t, k_max_fields> sorted {};
};

template<typename>
struct MemberPointer;
template<typename R, typename T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Type = T;
};

template<auto Member, typename Kind>
struct MemberAccess {
    using R = typename MemberPointer<decltype(Member)>::Record;
    static_assert(std::is_same_v<typename MemberPointer<decltype(Member)>::Type, typename Kind::Type>,
        "a field's kind of value holds the member's type");

    static bool read(json::Value const& v, R& r, Source source, std::string& err) { return Kind::read(v, r.*Member, source, err); }
    static void write(json::Writer& w, R const& r) { Kind::write(w, r.*Member); }
    static json::Value value(R const& r) { return Kind::value(r.*Member); }
    static bool absent(R const& r)
    {
        if constexpr (requires { Kind::absent(r.*Member); })
            return Kind::absent(r.*Member);
        else
            return false;
    }
};

template<auto Member, typename Kind>
inline constexpr Access<typename MemberAccess<Member, Kind>::R> member {
    &MemberAccess<Member, Kind>::read,
    &MemberAccess<Member, Kind>::write,
    &MemberAccess<Member, Kind>::value,
    &MemberAccess<Member, Kind>::absent,
};

// The key of the field that reaches its member through `access` (made by `member<&R::m, Kind>`),
// worked out at compile time; a member the form does not hold does not compile.
template<typename R>
constexpr std::string_view key_of(Form<R> const& form, Access<R> const& access)
{
    for (Field<R> const& field : form.fields) {
        if (field.access.read == access.read)
            return field.key;
    }
    throw "the form holds no field for this member";
}

// Reads a record from an object or an array into `out`, which holds the record's defaults.
template<typename R>
bool read_record(Form<R> const& form, json::Value const& v, Source source, R& out, std::string& err)
{
    auto const fields = form.fields;
    if (v.is_object()) {
        std::uint64_t seen = 0; // one bit per field
        for (auto const& [key, value] : v.as_object()) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != key)
                ++i;
            if (i == fields.size())
                continue;
            std::uint64_t const bit = std::uint64_t(1) << i;
            if (seen & bit) {
                err = duplicate_field(key);
                return false;
            }
            seen |= bit;
            if (!fields[i].access.read(value, out, source, err))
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
                if (!fields[i].access.read(items[i], out, source, err))
                    return false;
            } else if (fields[i].presence == Presence::Required || fields[i].presence == Presence::OptionalInPlace) {
                // N counts the values given, not the position of the first one missing: a
                // value that may be left off can stand between them.
                err = invalid_length(items.size(), "struct " + std::string(form.name) + " with " + elements(fields.size()));
                return false;
            }
        }
        if (items.size() > fields.size()) {
            err = invalid_length(items.size(), elements_in_sequence(fields.size()));
            return false;
        }
        return true;
    }
    err = invalid_type(v, "struct " + std::string(form.name));
    return false;
}

template<typename R>
Result<R> read_as(Form<R> const& form, json::Value const& v, Source source)
{
    R out {};
    std::string err;
    if (!read_record(form, v, source, out, err))
        return Result<R>::failure(std::move(err));
    return out;
}

// The members alone, for a record whose object holds a member of its own first (a tag). In
// declared order, or in byte order for a writer of answers.
template<typename R>
void write_members(json::Writer& w, Form<R> const& form, R const& r)
{
    bool const sorted = w.sorted_keys();
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        Field<R> const& field = form.fields[sorted ? form.sorted[i] : i];
        if (field.presence == Presence::OptionalLeftOut && field.access.absent(r))
            continue;
        w.key(field.key);
        field.access.write(w, r);
    }
}

template<typename R>
void write_record(json::Writer& w, Form<R> const& form, R const& r)
{
    w.begin_object();
    write_members(w, form, r);
    w.end_object();
}

template<typename R>
void append_values(json::Object& members, Form<R> const& form, R const& r)
{
    for (auto const& field : form.fields) {
        if (field.presence == Presence::OptionalLeftOut && field.access.absent(r))
            continue;
        members.emplace_back(field.key, field.access.value(r));
    }
}

// The record as an answer's object. Answers are written with sorted keys, so the order in
// which the members stand here does not show.
template<typename R>
json::Value record_value(Form<R> const& form, R const& r)
{
    json::Object members;
    members.reserve(form.fields.size());
    append_values(members, form, r);
    return json::Value::object(std::move(members));
}

// A record of the form `F` held inside another record or a list.
template<auto const& F>
struct Record {
    using Type = typename std::remove_cvref_t<decltype(F)>::Type;
    static bool read(json::Value const& v, Type& out, Source source, std::string& err)
    {
        Type fresh {};
        if (!read_record(F, v, source, fresh, err))
            return false;
        out = std::move(fresh);
        return true;
    }
    static void write(json::Writer& w, Type const& r) { write_record(w, F, r); }
    static json::Value value(Type const& r) { return record_value(F, r); }
};

}
