#pragma once

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorv::json {

// A parsed JSON value. Numbers keep the reader's classification: a plain integer that fits
// u64 is UInt, a negative integer that fits i64 is Int, anything else (fraction, exponent,
// out of range) is Float. Built values follow the same rule: Value(5) and Value(int64_t{5}) are
// UInt, only negative integers are Int. Objects keep their members in the order they came,
// repeated keys included, so record readers can refuse a duplicate.
class Value;
using Member = std::pair<std::string, Value>;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, UInt, Int, Float, String, Sequence, Map };

class Value {
public:
    Value() = default; // null
    Value(std::nullptr_t) { }
    Value(bool b);
    Value(std::uint64_t u);
    Value(std::uint32_t u);
    Value(int i);
    Value(std::int64_t i);
    Value(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(char const* s);
    static Value array(Array items = {});
    static Value object(Object members = {});

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    bool is_bool() const { return m_kind == Kind::Bool; }
    bool is_uint() const { return m_kind == Kind::UInt; }
    bool is_int() const { return m_kind == Kind::Int; }
    bool is_float() const { return m_kind == Kind::Float; }
    bool is_number() const { return m_kind == Kind::UInt || m_kind == Kind::Int || m_kind == Kind::Float; }
    bool is_string() const { return m_kind == Kind::String; }
    bool is_array() const { return m_kind == Kind::Sequence; }
    bool is_object() const { return m_kind == Kind::Map; }

    bool as_bool() const { return m_bool; }
    std::uint64_t as_uint() const { return m_uint; }
    std::int64_t as_int() const { return m_int; }
    double as_float() const { return m_float; }
    std::string const& as_string() const { return m_string; }
    Array const& as_array() const { return m_array; }
    Array& as_array() { return m_array; }
    Object const& as_object() const { return m_object; }
    Object& as_object() { return m_object; }

    // Object helpers. `find` returns the first member with the key, or null when there is none.
    Value const* find(std::string_view key) const;
    // Replaces the value of an existing key or appends the member (answer objects are maps).
    Value& set(std::string_view key, Value v);
    // Array helper.
    void push(Value v);

    // How an "invalid type" text names this value, e.g. "string \"x\"", "integer `5`",
    // "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
    std::string describe() const;

    friend bool operator==(Value const& a, Value const& b);

private:
    Kind m_kind { Kind::Null };
    bool m_bool { false };
    std::uint64_t m_uint { 0 };
    std::int64_t m_int { 0 };
    double m_float { 0 };
    std::string m_string;
    Array m_array;
    Object m_object;
};

// Nesting deeper than this many levels of arrays and objects is refused.
inline constexpr int k_max_depth = 127;

// Parses one JSON value that fills the whole text (white space around it allowed).
// The error text carries its position: "... at line L column C".
Result<Value> parse(std::string_view text);

// Compact form for answers: no white space, object keys sorted by their bytes at every level.
std::string write_compact(Value const& v);
// Compact form that keeps members in their stored order (the Reply envelope).
std::string write_compact_ordered(Value const& v);

// Two-space indented form of the state file, members in their stored order.
std::string write_indented(Value const& v);

// Appends `s` as a JSON string with the state file's escapes.
void append_quoted(std::string& out, std::string_view s);

// The shortest decimal text that reads back as the same double, "1.0" for whole values and
// "1e100" past sixteen digits, as the "invalid type" texts show a floating-point number.
std::string format_float(double d);

// Streams JSON text in one of two layouts: the state file's two-space indentation ("{}" and
// "[]" for empty containers, one member or element per line otherwise, ": " after keys, no
// line break at the end), or the answers' compact form without white space. The caller keeps
// the calls balanced: key() before every value inside an object.
//
// Member order: value() and the records of core/model put their members in the writer's key
// order (as stored, or sorted by bytes as answers are); any other object gets its keys in the
// order the caller writes them, which for a sorted writer must be byte order.
class Writer {
public:
    enum class Layout : std::uint8_t { Indented, Compact };
    enum class Keys : std::uint8_t { Stored, Sorted };

    explicit Writer(Layout layout = Layout::Indented, Keys keys = Keys::Stored)
        : m_layout(layout)
        , m_keys(keys)
    {
    }
    // Writes on after what `buffer` holds, into its memory: a caller that writes a large text
    // over and over hands back the last one, whose memory is already the process's.
    Writer(Layout layout, Keys keys, std::string buffer)
        : m_layout(layout)
        , m_keys(keys)
        , m_out(std::move(buffer))
    {
    }

    // A writer that only counts the bytes it would write, every text counted as if nothing in
    // it needed an escape: the text's size, or a little less. A first pass with it lets the
    // real one write into memory taken once: a text of megabytes that grows by doubling
    // touches twice the memory and copies itself on the way.
    static Writer counting(Layout layout, Keys keys);
    std::size_t counted() const { return m_counted; }

    bool sorted_keys() const { return m_keys == Keys::Sorted; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The value that follows is the member's: w.key("k").uint(1).
    Writer& key(std::string_view k);
    void null();
    void boolean(bool b);
    void uint(std::uint64_t u);
    void integer(std::int64_t i);
    void floating(double d);
    void string(std::string_view s);
    void value(Value const& v);

    std::string const& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void put(char c)
    {
        if (m_counting)
            ++m_counted;
        else
            m_out.push_back(c);
    }
    void put(std::string_view s)
    {
        if (m_counting)
            m_counted += s.size();
        else
            m_out.append(s);
    }
    void quoted(std::string_view s);
    void open(char c);
    void close(char c);
    void before_value();
    void new_line(std::size_t depth);

    Layout m_layout;
    Keys m_keys;
    bool m_counting { false };
    bool m_after_key { false };
    std::size_t m_counted { 0 };
    std::string m_out;
    std::vector<std::size_t> m_counts; // members written so far, per open container
};

// `buffer`'s content followed by the text that `write` (a function of a Writer&) writes. A
// buffer with memory of its own is taken to come back from an earlier text of the kind, large
// enough, and is written into at once (it grows when it is not). Into a fresh one the text is
// made in two passes, one that counts and then the one that writes into memory reserved for it.
template<typename Write>
std::string write_text(Writer::Layout layout, Writer::Keys keys, Write&& write, std::string buffer = {})
{
    if (buffer.capacity() <= std::string().capacity()) {
        Writer counting = Writer::counting(layout, keys);
        write(counting);
        std::size_t const size = buffer.size() + counting.counted();
        // Room for a few escapes beyond the count, and for what a caller adds around the text.
        buffer.reserve(size + size / 64 + 64);
    }
    Writer w(layout, keys, std::move(buffer));
    write(w);
    return w.take();
}

}
