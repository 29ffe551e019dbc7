// The compact writer of answers and the indented writer of the state file.

#include "core/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dorv::json {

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

void IndentedWriter::newline_indent(std::size_t depth)
{
    m_out.push_back('\n');
    m_out.append(depth * 2, ' ');
}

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
