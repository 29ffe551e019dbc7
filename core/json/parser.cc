// The JSON reader's structure: white space, positions, nesting, arrays, objects and the words
// true, false and null. Numbers and strings are read in parser_scalars.cc.

#include "core/json/parser.h"

#include <cstdint>

namespace dorv::json {

namespace {

// Takes an int so that the -1 that peek_ws and peek return at the end of the text is simply not a
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}

std::string with_position(std::string_view message, std::string_view text, std::size_t index)
{
    // A position past the end reads as the end, so the loop below never indexes out of the text.
    if (index > text.size())
        index = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string out;
    out.reserve(message.size() + 32);
    out.append(message);
    out.append(" at line ");
    out.append(std::to_string(line));
    out.append(" column ");
    out.append(std::to_string(index - line_start));
    return out;
}

bool Parser::fail_at(std::string_view message, std::size_t index)
{
    m_error = with_position(message, m_text, index);
    return false;
}

bool Parser::fail(std::string_view message) { return fail_at(message, m_index); }

bool Parser::fail_peek(std::string_view message)
{
    // The byte being looked at counts as if consumed. In "[1 2", peek_ws stops at the '2' (index
    // 3) and the error names column 4.
    return fail_at(message, m_index < m_text.size() ? m_index + 1 : m_text.size());
}

// Moves m_index onto the returned byte. The cast to unsigned char keeps bytes of 0x80 and above
// positive, so they are never confused with the -1 end marker.
int Parser::peek_ws()
{
    while (m_index < m_text.size()) {
        char c = m_text[m_index];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return static_cast<unsigned char>(c);
        ++m_index;
    }
    return -1;
}

bool Parser::enter()
{
    // The counter starts at k_max_depth + 1, so the container that brings it to zero is the first
    // one past the limit. The decrement is undone before failing. enter runs before the opening
    // bracket is eaten, so the error names that bracket.
    if (--m_remaining_depth == 0) {
        ++m_remaining_depth;
        return fail_peek("recursion limit exceeded");
    }
    return true;
}

bool Parser::end()
{
    if (peek_ws() >= 0)
        return fail_peek("trailing characters");
    return true;
}

bool Parser::parse_value(Value& out)
{
    int c = peek_ws();
    // Words and strings have their first byte eaten here. A minus is eaten so parse_number knows
    // the sign, while a leading digit is left for parse_number to read.
    switch (c) {
    case -1:
        return fail_peek("EOF while parsing a value");
    case 'n':
        eat();
        if (!parse_ident("ull"))
            return false;
        out = Value();
        return true;
    case 't':
        eat();
        if (!parse_ident("rue"))
            return false;
        out = Value(true);
        return true;
    case 'f':
        eat();
        if (!parse_ident("alse"))
            return false;
        out = Value(false);
        return true;
    case '-':
        eat();
        return parse_number(false, out);
    case '"': {
        eat();
        std::string s;
        if (!parse_string_body(s))
            return false;
        out = Value(std::move(s));
        return true;
    }
    case '[':
        return parse_array(out);
    case '{':
        return parse_object(out);
    default:
        if (is_digit(c))
            return parse_number(true, out);
        return fail_peek("expected value");
    }
}

bool Parser::parse_array(Value& out)
{
    if (!enter())
        return false;
    eat();
    Array items;
    bool first = true;
    for (;;) {
        int r = next_element(first);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        // The element is parsed straight into its slot in the vector rather than built apart and
        // moved in.
        items.emplace_back();
        if (!parse_value(items.back()))
            return false;
    }
    // The closing bracket is eaten only after leave, once next_element has seen it without
    // consuming it.
    leave();
    eat(); // the closing bracket that next_element saw
    out = Value::array(std::move(items));
    return true;
}

bool Parser::parse_object(Value& out)
{
    if (!enter())
        return false;
    eat();
    Object members;
    bool first = true;
    std::string key;
    for (;;) {
        int r = next_key(first, key);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        if (!object_colon())
            return false;
        // Keys are appended as they come, with no duplicate check, so a repeated key stays as a
        // second member.
        members.emplace_back(std::move(key), Value());
        key.clear();
        if (!parse_value(members.back().second))
            return false;
    }
    leave();
    eat(); // the closing brace that next_key saw
    out = Value::object(std::move(members));
    return true;
}

// Moves over the comma before the next element or member. Returns 0 at the closing `close`
// (not consumed), -1 after recording an error, 1 at the start of the next item.
int Parser::next_item(bool& first, char close, std::string_view missing_comma, std::string_view eof_text)
{
    int c = peek_ws();
    // `first` says no comma is due yet. For "[,1]" the comma is not taken on the first pass: the
    // item is reported as starting there, and parse_value then fails with "expected value".
    if (c == close)
        return 0;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) {
            fail_peek(missing_comma);
            return -1;
        }
        first = false;
    } else {
        fail_peek(eof_text);
        return -1;
    }
    // A comma directly followed by the closing byte, as in "[1,]", is refused.
    if (c == close) {
        fail_peek("trailing comma");
        return -1;
    }
    if (c < 0) {
        fail_peek("EOF while parsing a value");
        return -1;
    }
    return 1;
}

int Parser::next_element(bool& first) { return next_item(first, ']', "expected `,` or `]`", "EOF while parsing a list"); }

int Parser::next_key(bool& first, std::string& key)
{
    int const r = next_item(first, '}', "expected `,` or `}`", "EOF while parsing an object");
    if (r <= 0)
        return r;
    // peek suffices here because next_item has already skipped the white space before the key.
    if (peek() != '"') {
        fail_peek("key must be a string");
        return -1;
    }
    eat();
    key.clear();
    return parse_string_body(key) ? 1 : -1;
}

bool Parser::object_colon()
{
    int c = peek_ws();
    if (c == ':') {
        eat();
        return true;
    }
    if (c >= 0)
        return fail_peek("expected `:`");
    return fail_peek("EOF while parsing an object");
}

// Each byte is consumed before it is compared, so errors use fail and name the consumed byte:
// "nulx" fails with "expected ident" at column 4.
bool Parser::parse_ident(std::string_view rest)
{
    for (char expected : rest) {
        if (m_index >= m_text.size())
            return fail("EOF while parsing a value");
        char c = m_text[m_index++];
        if (c != expected)
            return fail("expected ident");
    }
    return true;
}

Result<Value> parse(std::string_view text)
{
    Parser parser(text);
    Value v;
    // end() refuses anything but white space after the value, so "1 2" fails with "trailing
    // characters".
    if (!parser.parse_value(v) || !parser.end())
        return Result<Value>::failure(parser.take_error());
    return v;
}

}
