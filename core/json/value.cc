// JSON values: building and comparing them, and how the error texts describe one.

#include "core/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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

// Zero and positive values become UInt and only negative ones Int, matching the reader. Because
// operator== also compares kinds, this is what lets Value(int64_t{5}) equal a parsed 5.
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

// The search is linear and returns the first match, so a later duplicate of a key is never
// returned here.
Value const* Value::find(std::string_view key) const
{
    for (auto const& [k, v] : m_object) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

// Calling set on a value that is not an object turns it into an empty object first, dropping what
// it held. Only the first member with the key is replaced. The returned reference lasts until the
// member vector next grows.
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

void Value::push(Value v)
{
    // Likewise, push on a value that is not an array turns it into an empty array first.
    if (m_kind != Kind::Sequence)
        *this = array();
    m_array.push_back(std::move(v));
}

bool operator==(Value const& a, Value const& b)
{
    // Kinds must match, so UInt 1 and Float 1.0 are unequal. Floats compare with ==, so 0.0 equals
    // -0.0 and NaN equals nothing. Objects compare member by member in order.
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

std::string format_float(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    if (d == 0)
        return std::signbit(d) ? "-0.0" : "0.0";

    // Shortest round-trip digits and the decimal exponent of the first one.
    char buf[64];
    // Scientific format without a precision gives the shortest digits that read back as the same
    // double.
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
    // The '+' is skipped because from_chars does not accept a leading plus on the exponent.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);

    int const length = static_cast<int>(digits.size());
    int const kk = exp10 + 1;          // digits before the decimal point
    int const k = kk - length;         // value = digits * 10^k
    // Whole values up to sixteen digits are written out in full: 1e15 gives digits "1" and kk 16,
    // hence "1000000000000000.0". 1e16 has kk 17 and falls through to the exponent form "1e16".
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
        // In the exponent form the first digit stands before the point, so 1.5e-7 is written
        // "1.5e-7".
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

std::string Value::describe() const
{
    switch (m_kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return m_bool ? "boolean `true`" : "boolean `false`";
    // UInt and Int are both described as "integer", so an error text does not reveal how the
    // reader classed the number.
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
    // Reached only for a kind value outside the enumerators handled above.
    return "null";
}

}
