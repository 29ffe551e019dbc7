// The JSON writer: the compact form of answers and the indented form of the state file.

#include "core/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dorv::json {

namespace {

bool is_plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Whether any of the N bytes at `p` needs an escape, tested together without a branch: a loop
// of a fixed count that the compiler turns into vector instructions.
template<std::size_t N>
bool block_needs_escape(char const* p)
{
    unsigned char found = 0;
    for (std::size_t k = 0; k < N; ++k) {
        auto const u = static_cast<unsigned char>(p[k]);
        found |= static_cast<unsigned char>((u < 0x20) | (u == '"') | (u == '\\'));
    }
    return found != 0;
}

// Whether any byte of `s` needs an escape. Most texts have none, and many run to hundreds of
// bytes: they are looked at in blocks (several times faster than byte by byte).
bool needs_escape(std::string_view s)
{
    char const* p = s.data();
    std::size_t n = s.size();
    for (; n >= 64; p += 64, n -= 64) {
        if (block_needs_escape<64>(p))
            return true;
    }
    for (; n >= 16; p += 16, n -= 16) {
        if (block_needs_escape<16>(p))
            return true;
    }
    for (; n > 0; ++p, --n) {
        if (!is_plain(static_cast<unsigned char>(*p)))
            return true;
    }
    return false;
}

void append_escape(std::string& out, unsigned char c)
{
    static char const hex[] = "0123456789abcdef";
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

template<typename Integer>
std::string_view integer_text(char (&buf)[24], Integer n)
{
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return { buf, static_cast<std::size_t>(r.ptr - buf) };
}

}

void append_quoted(std::string& out, std::string_view s)
{
    out.push_back('"');
    if (!needs_escape(s)) {
        out.append(s);
        out.push_back('"');
        return;
    }
    // Paths have a few backslashes between long runs of plain bytes: blocks without anything to
    // escape are passed over whole.
    char const* const p = s.data();
    std::size_t const n = s.size();
    std::size_t start = 0; // the first byte not appended yet
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 16 && !block_needs_escape<16>(p + i)) {
            i += 16;
            continue;
        }
        for (std::size_t const end = std::min(n, i + 16); i < end; ++i) {
            auto const c = static_cast<unsigned char>(p[i]);
            if (is_plain(c))
                continue;
            out.append(p + start, i - start);
            append_escape(out, c);
            start = i + 1;
        }
    }
    out.append(p + start, n - start);
    out.push_back('"');
}

std::string write_compact(Value const& v)
{
    Writer w(Writer::Layout::Compact, Writer::Keys::Sorted);
    w.value(v);
    return w.take();
}

std::string write_compact_ordered(Value const& v)
{
    Writer w(Writer::Layout::Compact, Writer::Keys::Stored);
    w.value(v);
    return w.take();
}

std::string write_indented(Value const& v)
{
    Writer w(Writer::Layout::Indented, Writer::Keys::Stored);
    w.value(v);
    return w.take();
}

Writer Writer::counting(Layout layout, Keys keys)
{
    Writer w(layout, keys);
    w.m_counting = true;
    return w;
}

void Writer::new_line(std::size_t depth)
{
    if (m_layout == Layout::Compact)
        return;
    // A line break and its indentation in one append, as long as the nesting is not deep.
    static constexpr std::string_view line = "\n                                                                ";
    std::size_t width = 1 + depth * 2;
    std::string_view part = line.substr(0, std::min(width, line.size()));
    for (;;) {
        put(part);
        width -= part.size();
        if (width == 0)
            return;
        part = line.substr(1, std::min(width, line.size() - 1));
    }
}

void Writer::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty())
        return;
    if (m_counts.back() > 0)
        put(',');
    new_line(m_counts.size());
    ++m_counts.back();
}

Writer& Writer::key(std::string_view k)
{
    if (m_counts.back() > 0)
        put(',');
    new_line(m_counts.size());
    ++m_counts.back();
    quoted(k);
    put(m_layout == Layout::Compact ? std::string_view(":") : std::string_view(": "));
    m_after_key = true;
    return *this;
}

void Writer::open(char c)
{
    before_value();
    put(c);
    m_counts.push_back(0);
}

void Writer::close(char c)
{
    std::size_t n = m_counts.back();
    m_counts.pop_back();
    if (n > 0)
        new_line(m_counts.size());
    put(c);
}

void Writer::null()
{
    before_value();
    put("null");
}

void Writer::boolean(bool b)
{
    before_value();
    put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::uint(std::uint64_t u)
{
    before_value();
    char buf[24];
    put(integer_text(buf, u));
}

void Writer::integer(std::int64_t i)
{
    before_value();
    char buf[24];
    put(integer_text(buf, i));
}

void Writer::floating(double d)
{
    before_value();
    // JSON has no infinity or NaN; such a value goes out as null.
    if (std::isfinite(d))
        put(format_float(d));
    else
        put("null");
}

void Writer::string(std::string_view s)
{
    before_value();
    quoted(s);
}

void Writer::quoted(std::string_view s)
{
    if (m_counting)
        m_counted += s.size() + 2;
    else
        append_quoted(m_out, s);
}

void Writer::value(Value const& v)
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
    case Kind::Map: {
        auto const& members = v.as_object();
        begin_object();
        if (m_keys == Keys::Stored || members.size() < 2) {
            for (auto const& [k, item] : members) {
                key(k);
                value(item);
            }
        } else {
            // A key given twice keeps its place among its equals.
            std::vector<Member const*> sorted;
            sorted.reserve(members.size());
            for (auto const& m : members)
                sorted.push_back(&m);
            std::stable_sort(sorted.begin(), sorted.end(), [](Member const* a, Member const* b) { return a->first < b->first; });
            for (Member const* m : sorted) {
                key(m->first);
                value(m->second);
            }
        }
        end_object();
        return;
    }
    }
}

}
