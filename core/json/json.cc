/*
 * Builds, compares, parses and writes JSON values. Value is a tagged value whose kind selects
 * which field is meaningful. Objects keep their members as an ordered list of key/value pairs, so
 * lookup is a linear scan and insertion order is kept. Writing comes compact with keys sorted,
 * compact in stored order, or indented through IndentedWriter, which tracks nesting with a stack
 * of per-level item counts. Numbers share one formatter, format_float, and strings one escaper,
 * append_quoted. describe uses its own quoting for error texts.
 */
#include "core/json/json.h"

#include "core/json/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dorv::json {

Value::Value(bool b)
    : m_kind(Kind::Bool)
    , m_bool(b)
{
}

Value::Value(std::uint64_t u)
    : m_kind(Kind::UInt)
    , m_uint(u)
{
}

Value::Value(std::uint32_t u)
    : m_kind(Kind::UInt)
    , m_uint(u)
{
}

// Non-negative integers are classed as unsigned, as the reader classes them, so a built
// value and a parsed one compare and write alike.
Value::Value(int i)
    : Value(static_cast<std::int64_t>(i))
{
}

// With this rule, -3 is stored as Int while 0 and 3 are stored as UInt, so Value(3) equals
// Value(std::uint64_t{3}).
Value::Value(std::int64_t i)
{
    if (i >= 0) {
        m_kind = Kind::UInt;
        m_uint = static_cast<std::uint64_t>(i);
    } else {
        m_kind = Kind::Int;
        m_int = i;
    }
}

// Doubles stay Float even when whole, so Value(1.0) and Value(1) differ in kind and compare
// unequal.
Value::Value(double d)
    : m_kind(Kind::Float)
    , m_float(d)
{
}

Value::Value(std::string s)
    : m_kind(Kind::String)
    , m_string(std::move(s))
{
}

Value::Value(std::string_view s)
    : m_kind(Kind::String)
    , m_string(s)
{
}

Value::Value(char const* s)
    : m_kind(Kind::String)
    , m_string(s)
{
}

Value Value::array(Array items)
{
    Value v;
    v.m_kind = Kind::Sequence;
    v.m_array = std::move(items);
    return v;
}

Value Value::object(Object members)
{
    Value v;
    v.m_kind = Kind::Map;
    v.m_object = std::move(members);
    return v;
}

// Returns the first member with the key in stored order, or null when none has it.
Value const* Value::find(std::string_view key) const
{
    for (auto const& [k, v] : m_object) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

// A value that isn't an object is first replaced by an empty one, losing its contents. An existing
// key is overwritten in place, keeping its position, and a new key is appended, so set alone never
// makes duplicate keys.
Value& Value::set(std::string_view key, Value v)
{
    if (m_kind != Kind::Map) {
        *this = object();
    }
    for (auto& [k, existing] : m_object) {
        if (k == key) {
            existing = std::move(v);
            return existing;
        }
    }
    m_object.emplace_back(std::string(key), std::move(v));
    return m_object.back().second;
}

// A value that isn't an array is replaced by an empty one before the item is appended.
void Value::push(Value v)
{
    if (m_kind != Kind::Sequence)
        *this = array();
    m_array.push_back(std::move(v));
}

// Kinds must match first, so an Int never equals a UInt and 1 never equals 1.0. Floats compare
// with ==, so NaN differs from itself. Maps compare their member lists in order, so the same keys
// in another order are unequal.
bool operator==(Value const& a, Value const& b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case Kind::Null:
        return true;
    case Kind::Bool:
        return a.m_bool == b.m_bool;
    case Kind::UInt:
        return a.m_uint == b.m_uint;
    case Kind::Int:
        return a.m_int == b.m_int;
    case Kind::Float:
        return a.m_float == b.m_float;
    case Kind::String:
        return a.m_string == b.m_string;
    case Kind::Sequence:
        return a.m_array == b.m_array;
    case Kind::Map:
        return a.m_object == b.m_object;
    }
    return false;
}

// Writes the shortest digits that read back as the same double. The layout is chosen from kk, the
// count of digits before the point. Whole numbers up to 16 digits end in ".0", other values with
// kk up to 16 get a plain point, small values down to kk -4 get leading zeros, and the rest use
// exponent notation.
std::string format_float(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    // Zero is handled apart because the digit logic below assumes a nonzero first digit, and this
    // keeps the sign of negative zero.
    if (d == 0)
        return std::signbit(d) ? "-0.0" : "0.0";

    // Shortest round-trip digits and the decimal exponent of the first one.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exp10 = 0;
    // The '+' of a positive exponent is skipped because from_chars does not accept a leading plus
    // sign.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);

    int const length = static_cast<int>(digits.size());
    int const kk = exp10 + 1;          // digits before the decimal point
    int const k = kk - length;         // value = digits * 10^k
    // For 1500.0: digits "15", exp10 3, kk 4, k 2, written "15" + "00" + ".0" = "1500.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

// How an error text quotes a found string: in double quotes, with quotes, backslashes and
// control characters escaped so the text stays on one line.
void append_debug_quoted(std::string& out, std::string_view s)
{
    out.push_back('"');
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", u);
                out += buf;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

}

// Describes the value for error messages: its kind and, for scalars, the value itself. Containers
// give only their kind.
std::string Value::describe() const
{
    switch (m_kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return m_bool ? "boolean `true`" : "boolean `false`";
    case Kind::UInt:
        return "integer `" + std::to_string(m_uint) + "`";
    case Kind::Int:
        return "integer `" + std::to_string(m_int) + "`";
    case Kind::Float:
        return "floating point `" + format_float(m_float) + "`";
    case Kind::String: {
        std::string out = "string ";
        append_debug_quoted(out, m_string);
        return out;
    }
    case Kind::Sequence:
        return "sequence";
    case Kind::Map:
        return "map";
    }
    return "null";
}

Result<Value> parse(std::string_view text)
{
    Parser parser(text);
    Value v;
    if (!parser.parse_value(v) || !parser.end())
        return Result<Value>::failure(parser.take_error());
    return v;
}

void append_quoted(std::string& out, std::string_view s)
{
    static char const hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.substr(start));
    out.push_back('"');
}

namespace {

// 24 bytes hold any 64-bit integer, which takes at most 20 characters including a minus sign.
template<typename Integer>
void append_integer(std::string& out, Integer n)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_number(std::string& out, Value const& v)
{
    switch (v.kind()) {
    case Kind::UInt:
        append_integer(out, v.as_uint());
        break;
    case Kind::Int:
        append_integer(out, v.as_int());
        break;
    default:
        // JSON has no infinity or NaN; such a value goes out as null.
        if (std::isfinite(v.as_float()))
            out += format_float(v.as_float());
        else
            out += "null";
    }
}

// Sorted is used by write_compact. Stored keeps insertion order and is used by
// write_compact_ordered.
enum class KeyOrder { Sorted, Stored };

void write_compact_to(std::string& out, Value const& v, KeyOrder order)
{
    switch (v.kind()) {
    case Kind::Null:
        out += "null";
        return;
    case Kind::Bool:
        out += v.as_bool() ? "true" : "false";
        return;
    case Kind::UInt:
    case Kind::Int:
    case Kind::Float:
        append_number(out, v);
        return;
    case Kind::String:
        append_quoted(out, v.as_string());
        return;
    case Kind::Sequence: {
        out.push_back('[');
        bool first = true;
        for (auto const& item : v.as_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            write_compact_to(out, item, order);
        }
        out.push_back(']');
        return;
    }
    case Kind::Map: {
        auto const& members = v.as_object();
        out.push_back('{');
        auto write_member = [&](Member const& m, bool first) {
            if (!first)
                out.push_back(',');
            append_quoted(out, m.first);
            out.push_back(':');
            write_compact_to(out, m.second, order);
        };
        // Objects with fewer than two members skip the sort, since their order cannot change. The
        // sort compares keys bytewise and, being stable, keeps duplicate keys in stored order.
        if (order == KeyOrder::Stored || members.size() < 2) {
            for (std::size_t i = 0; i < members.size(); ++i)
                write_member(members[i], i == 0);
        } else {
            std::vector<Member const*> sorted;
            sorted.reserve(members.size());
            for (auto const& m : members)
                sorted.push_back(&m);
            std::stable_sort(sorted.begin(), sorted.end(), [](Member const* a, Member const* b) { return a->first < b->first; });
            for (std::size_t i = 0; i < sorted.size(); ++i)
                write_member(*sorted[i], i == 0);
        }
        out.push_back('}');
        return;
    }
    }
}

}

std::string write_compact(Value const& v)
{
    std::string out;
    out.reserve(128);
    write_compact_to(out, v, KeyOrder::Sorted);
    return out;
}

std::string write_compact_ordered(Value const& v)
{
    std::string out;
    out.reserve(128);
    write_compact_to(out, v, KeyOrder::Stored);
    return out;
}

std::string write_indented(Value const& v)
{
    IndentedWriter w;
    w.value(v);
    return w.take();
}

// Indents two spaces per nesting level.
void IndentedWriter::newline_indent(std::size_t depth)
{
    m_out.push_back('\n');
    m_out.append(depth * 2, ' ');
}

// Runs before every scalar or opening bracket. Right after a key, the value stays on the key's
// line. At top level, with an empty stack, nothing is written first. Inside an array, it writes a
// comma before every item but the first, then a new indented line, and counts the item.
void IndentedWriter::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty())
        return;
    if (m_counts.back() > 0)
        m_out.push_back(',');
    newline_indent(m_counts.size());
    ++m_counts.back();
}

// Only valid inside an open object, since it reads m_counts.back(). It sets m_after_key so the
// following value skips the separator and stays on this line.
void IndentedWriter::key(std::string_view k)
{
    if (m_counts.back() > 0)
        m_out.push_back(',');
    newline_indent(m_counts.size());
    ++m_counts.back();
    append_quoted(m_out, k);
    m_out += ": ";
    m_after_key = true;
}

void IndentedWriter::open(char c)
{
    before_value();
    m_out.push_back(c);
    m_counts.push_back(0);
}

// An empty container closes on its own line as "[]" or "{}". Otherwise the closing bracket goes on
// a new line at the parent's depth.
void IndentedWriter::close(char c)
{
    std::size_t n = m_counts.back();
    m_counts.pop_back();
    if (n > 0)
        newline_indent(m_counts.size());
    m_out.push_back(c);
}

void IndentedWriter::null()
{
    before_value();
    m_out += "null";
}

void IndentedWriter::boolean(bool b)
{
    before_value();
    m_out += b ? "true" : "false";
}

void IndentedWriter::uint(std::uint64_t u)
{
    before_value();
    append_integer(m_out, u);
}

void IndentedWriter::integer(std::int64_t i)
{
    before_value();
    append_integer(m_out, i);
}

// Goes through append_number so that infinity and NaN are written as null here too.
void IndentedWriter::floating(double d)
{
    before_value();
    append_number(m_out, Value(d));
}

void IndentedWriter::string(std::string_view s)
{
    before_value();
    append_quoted(m_out, s);
}

// Objects are written in stored key order, unlike write_compact, which sorts them.
void IndentedWriter::value(Value const& v)
{
    switch (v.kind()) {
    case Kind::Null:
        null();
        return;
    case Kind::Bool:
        boolean(v.as_bool());
        return;
    case Kind::UInt:
        uint(v.as_uint());
        return;
    case Kind::Int:
        integer(v.as_int());
        return;
    case Kind::Float:
        floating(v.as_float());
        return;
    case Kind::String:
        string(v.as_string());
        return;
    case Kind::Sequence:
        begin_array();
        for (auto const& item : v.as_array())
            value(item);
        end_array();
        return;
    case Kind::Map:
        begin_object();
        for (auto const& [k, item] : v.as_object()) {
            key(k);
            value(item);
        }
        end_object();
        return;
    }
}

}
