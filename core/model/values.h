#pragma once

// The kinds of value a record's field may hold, each with the three things the forms do with
// it: read it from a parsed JSON value, write it as text (the state file, or an answer written
// straight from the state), and make it a value of an answer. Internal to core/model; form.h
// puts them together into records.
//
// A kind is a struct with
//   using Type = <the C++ type it holds>;
//   static bool read(json::Value const&, Type&, Source, std::string& err);
//   static void write(json::Writer&, Type const&);
//   static json::Value value(Type const&);
// A read that fails returns false with the reader's error text in `err`.

#include "core/json/json.h"
#include "core/model/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::form {

// Error texts.
std::string invalid_type(json::Value const& found, std::string_view expected);
std::string invalid_value(json::Value const& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t n, std::string_view expected);
// "1 element", "3 elements".
std::string elements(std::size_t m);
// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t m);
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<std::string_view const> names);
std::string unknown_variant(std::string_view found, std::span<std::string_view const> names);

// Where a value comes from: the state file is stricter about enumerations.
enum class Source : std::uint8_t { Request, StateFile };

// `type` names the integer type in the texts ("u64", "u32", "usize", …).
bool to_uint(json::Value const& v, std::uint64_t max, std::string_view type, std::uint64_t& out, std::string& err);
// An enumeration value by its name, as a string or as an object with that one key.
bool to_enum(json::Value const& v, std::span<std::string_view const> names, Source source, std::uint8_t& out, std::string& err);

// An unsigned integer of T's width, named in the texts after it ("u8" … "u64").
template<typename T>
struct Uint {
    using Type = T;
    static constexpr std::string_view name = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    static bool read(json::Value const& v, T& out, Source, std::string& err)
    {
        std::uint64_t u = 0;
        if (!to_uint(v, static_cast<T>(~T(0)), name, u, err))
            return false;
        out = static_cast<T>(u);
        return true;
    }
    static void write(json::Writer& w, T u) { w.uint(u); }
    static json::Value value(T u) { return json::Value(static_cast<std::uint64_t>(u)); }
};
using U8 = Uint<u8>;
using U16 = Uint<u16>;
using U32 = Uint<u32>;
using U64 = Uint<u64>;

// A position or a length: a u64 whose texts name it "usize".
struct Count {
    using Type = u64;
    static bool read(json::Value const& v, u64& out, Source, std::string& err);
    static void write(json::Writer& w, u64 u) { w.uint(u); }
    static json::Value value(u64 u) { return json::Value(u); }
};

struct I64 {
    using Type = std::int64_t;
    static bool read(json::Value const& v, std::int64_t& out, Source, std::string& err);
    static void write(json::Writer& w, std::int64_t i) { w.integer(i); }
    static json::Value value(std::int64_t i) { return json::Value(i); }
};

struct Bool {
    using Type = bool;
    static bool read(json::Value const& v, bool& out, Source, std::string& err);
    static void write(json::Writer& w, bool b) { w.boolean(b); }
    static json::Value value(bool b) { return json::Value(b); }
};

struct Text {
    using Type = std::string;
    static bool read(json::Value const& v, std::string& out, Source, std::string& err);
    static void write(json::Writer& w, std::string const& s) { w.string(s); }
    static json::Value value(std::string const& s) { return json::Value(s); }
};

// Any JSON value, kept as it came.
struct AnyValue {
    using Type = json::Value;
    static bool read(json::Value const& v, json::Value& out, Source, std::string&)
    {
        out = v;
        return true;
    }
    static void write(json::Writer& w, json::Value const& v) { w.value(v); }
    static json::Value value(json::Value const& v) { return v; }
};

// Null reads as none and none is written as null.
template<typename Kind>
struct Nullable {
    using Type = std::optional<typename Kind::Type>;
    static bool read(json::Value const& v, Type& out, Source source, std::string& err)
    {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Kind::read(v, *out, source, err);
    }
    static void write(json::Writer& w, Type const& v)
    {
        if (v)
            Kind::write(w, *v);
        else
            w.null();
    }
    static json::Value value(Type const& v) { return v ? Kind::value(*v) : json::Value(); }
    static bool absent(Type const& v) { return !v; }
};

// A JSON array whose elements are read one by one; the first failing element fails the list.
template<typename Kind>
struct ListOf {
    using Type = std::vector<typename Kind::Type>;
    static bool read(json::Value const& v, Type& out, Source source, std::string& err)
    {
        if (!v.is_array()) {
            err = invalid_type(v, "a sequence");
            return false;
        }
        out.clear();
        out.reserve(v.as_array().size());
        for (auto const& item : v.as_array()) {
            out.emplace_back();
            if (!Kind::read(item, out.back(), source, err))
                return false;
        }
        return true;
    }
    static void write(json::Writer& w, Type const& items)
    {
        w.begin_array();
        for (auto const& item : items)
            Kind::write(w, item);
        w.end_array();
    }
    static json::Value value(Type const& items)
    {
        json::Array out;
        out.reserve(items.size());
        for (auto const& item : items)
            out.push_back(Kind::value(item));
        return json::Value::array(std::move(out));
    }
};

// An enumeration, written as its name; `Names` lists the names in declared order.
template<typename E, auto const& Names>
struct Enum {
    using Type = E;
    static bool read(json::Value const& v, E& out, Source source, std::string& err)
    {
        std::uint8_t index = 0;
        if (!to_enum(v, Names, source, index, err))
            return false;
        out = static_cast<E>(index);
        return true;
    }
    static std::string_view name(E e) { return Names[static_cast<std::size_t>(e)]; }
    static void write(json::Writer& w, E e) { w.string(name(e)); }
    static json::Value value(E e) { return json::Value(name(e)); }
};

// Program name -> count, a JSON object whose values are u32 counts. A name that comes twice
// takes the later count.
struct Counts {
    using Type = CountMap;
    static bool read(json::Value const& v, CountMap& out, Source, std::string& err);
    static void write(json::Writer& w, CountMap const& counts);
    static json::Value value(CountMap const& counts);
};

}
