#pragma once

// The JSON reader's moving parts, shared by `json::parse` and the request reader, which must
// judge the request's tag while the text is still being read (a bad tag stops the reader at
// once, before the rest of the object). Not for general use: everything else calls
// `json::parse`.
//
// Error positions follow one rule: an error raised at the byte just consumed names that
// position ("column" = bytes consumed on the line); an error raised while only looking at the
// next byte names that byte (one further, capped at the end of the text).

#include "core/json/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv::json {

class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    // Skips JSON white space (blank, tab, line feed, carriage return); returns the next byte
    // without consuming it, or -1 at the end of the text.
    int peek_ws();
    int peek() const { return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : -1; }
    void eat() { ++m_index; }
    std::size_t index() const { return m_index; }

    // Reads one value of any kind at the current position (after white space).
    bool parse_value(Value& out);
    // Reads the rest of a string whose opening quote has been consumed.
    bool parse_string_body(std::string& out);

    // Walking an object: `next_key` returns 1 with the key read (the value follows after
    // `object_colon`), 0 at the closing brace (not consumed), -1 on error.
    int next_key(bool& first, std::string& key);
    bool object_colon();
    // Walking an array: 1 when an element follows (positioned at it), 0 at the closing
    // bracket (not consumed), -1 on error.
    int next_element(bool& first);

    // Nesting guard around one array or object; fails past the depth limit.
    bool enter();
    void leave() { ++m_remaining_depth; }

    // Only white space may follow the value.
    bool end();

    // Records an error at the current position, or at the byte being looked at.
    bool fail(std::string_view message);
    bool fail_peek(std::string_view message);
    // Records an error whose position is `index`.
    bool fail_at(std::string_view message, std::size_t index);
    std::string const& error() const { return m_error; }
    std::string take_error() { return std::move(m_error); }

private:
    int next_item(bool& first, char close, std::string_view missing_comma, std::string_view eof_text);
    bool parse_ident(std::string_view rest);
    bool parse_number(bool positive, Value& out);
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex(unsigned& out);
    bool parse_array(Value& out);
    bool parse_object(Value& out);

    std::string_view m_text;
    std::size_t m_index { 0 };
    int m_remaining_depth { k_max_depth + 1 };
    std::string m_error;
};

// "… at line L column C" for a byte offset of `text`.
std::string with_position(std::string_view message, std::string_view text, std::size_t index);

}
