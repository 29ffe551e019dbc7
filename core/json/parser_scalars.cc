// The JSON reader's numbers and strings: the values whose text is read byte by byte.

#include "core/json/parser.h"

#include "core/text/hex.h"
#include "core/text/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace dorv::json {

namespace {

// Takes an int so that peek's -1 at the end of the text is not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}

// Called at the first digit (the minus sign, if any, already consumed). Integers without
// fraction or exponent stay exact while they fit: u64 for plain ones, i64 for negative ones
// (but -0 is a float, as is anything that fits neither).
bool Parser::parse_number(bool positive, Value& out)
{
    // For a negative number the slice starts at the minus sign, so from_chars below reads the sign
    // along with the digits.
    std::size_t const start = positive ? m_index : m_index - 1;
    // Reached by a lone "-", which parse_value passes on with nothing after it.
    if (m_index >= m_text.size())
        return fail("EOF while parsing a value");
    char c = m_text[m_index++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (c == '0') {
        // A leading zero may not be followed by another digit, so "01" is refused.
        if (is_digit(peek()))
            return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        while (is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(m_text[m_index] - '0');
            // significand * 10 + digit still fits u64 exactly when significand <= (max - digit) /
            // 10. Once it would not, the number becomes a float and the remaining digits are only
            // skipped, so 18446744073709551615 is UInt and 18446744073709551616 is Float.
            if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                is_float = true;
            if (!is_float)
                significand = significand * 10 + digit;
            eat();
        }
    } else {
        return fail("invalid number");
    }

    // Records whether any fraction digit is nonzero, so that texts such as "0.000" can be
    // recognised as zero below.
    bool nonzero_fraction = false;
    if (peek() == '.') {
        is_float = true;
        eat();
        bool any = false;
        while (is_digit(peek())) {
            if (m_text[m_index] != '0')
                nonzero_fraction = true;
            eat();
            any = true;
        }
        // A point needs at least one digit after it: "1.x" is an invalid number, while "1." at the
        // end of the text is EOF.
        if (!any) {
            if (peek() >= 0)
                return fail_peek("invalid number");
            return fail_peek("EOF while parsing a value");
        }
    }
    std::size_t exponent_start = 0;
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-')
            eat();
        // "1e" and "1e-" at the end of the text are EOF. A non-digit after the sign is consumed
        // first, so its error names that byte.
        if (m_index >= m_text.size())
            return fail("EOF while parsing a value");
        exponent_start = m_index;
        char e = m_text[m_index++];
        if (!is_digit(e))
            return fail("invalid number");
        while (is_digit(peek()))
            eat();
    }

    if (!is_float) {
        if (positive) {
            out = Value(significand);
        } else if (significand == 0) {
            // The text "-0" is kept as a signed float zero, because i64 has no negative zero.
            out = Value(-0.0);
        } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            // Negate in unsigned arithmetic: -2^63 has no positive i64 counterpart.
            out = Value(static_cast<std::int64_t>(~significand + 1));
        } else {
            // Negative integers below -2^63 fall back to a double.
            out = Value(-static_cast<double>(significand));
        }
        return true;
    }

    std::string_view digits = m_text.substr(start, m_index - start);
    // A zero of any spelling, such as "-0.00e5", yields a signed zero at once without going
    // through from_chars.
    bool const zero = significand == 0 && !nonzero_fraction && (c == '0');
    if (zero) {
        out = Value(positive ? 0.0 : -0.0);
        return true;
    }
    double value = 0;
    // The whole slice is handed to from_chars, including the sign, fraction and exponent, so
    // rounding is left to the standard library.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ptr;
    // A worked case is "1e400": one integer digit gives magnitude 1, and adding the exponent gives
    // 401, which is above zero and so out of range. For "0.05e-400", magnitude is -1 - 400, and
    // the result rounds to zero.
    if (ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is an error rather than infinity. Which one it
        // is follows from the decimal exponent of the first significant digit.
        std::int64_t magnitude = 0;
        std::size_t i = positive ? 0 : 1;
        if (digits[i] != '0') {
            while (i < digits.size() && is_digit(digits[i])) {
                ++magnitude;
                ++i;
            }
        } else {
            // A slice that begins with '0' here always continues with "0.": plain zeros returned
            // earlier, so a nonzero fraction digit follows. Each zero after the point lowers the
            // magnitude by one.
            i += 2; // "0."
            while (i < digits.size() && digits[i] == '0') {
                --magnitude;
                ++i;
            }
        }
        if (exponent_start > 0) {
            std::int64_t exponent = 0;
            // The cap on the accumulated exponent keeps the i64 from overflowing on an absurdly
            // long exponent.
            for (std::size_t k = exponent_start; k < m_index && exponent < 1000000000; ++k)
                exponent = exponent * 10 + (m_text[k] - '0');
            // The byte before the exponent's digits is its sign, or the 'e' when there is no sign.
            magnitude += m_text[exponent_start - 1] == '-' ? -exponent : exponent;
        }
        bool overflow = magnitude > 0;
        if (overflow)
            return fail("number out of range");
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc()) {
        return fail("invalid number");
    }
    // A result that still reads as infinity is refused the same way as an overflow.
    if (std::isinf(value))
        return fail("number out of range");
    out = Value(value);
    return true;
}

// Runs of plain bytes are appended in one piece each. UTF-8 is checked only when some raw byte is
// 0x80 or above, and only over the bytes this call appended, since `out` may already hold text.
bool Parser::parse_string_body(std::string& out)
{
    std::size_t const out_start = out.size();
    bool high = false;
    for (;;) {
        std::size_t start = m_index;
        while (m_index < m_text.size()) {
            auto b = static_cast<unsigned char>(m_text[m_index]);
            if (b == '"' || b == '\\' || b < 0x20)
                break;
            if (b >= 0x80)
                high = true;
            ++m_index;
        }
        out.append(m_text.substr(start, m_index - start));
        if (m_index >= m_text.size())
            return fail("EOF while parsing a string");
        char b = m_text[m_index];
        if (b == '"') {
            ++m_index;
            if (high && !is_valid_utf8(std::string_view(out).substr(out_start)))
                return fail("invalid unicode code point");
            return true;
        }
        ++m_index;
        if (b == '\\') {
            if (!parse_escape(out))
                return false;
        } else {
            // Raw bytes below 0x20 must be escaped inside a string.
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }
}

bool Parser::parse_escape(std::string& out)
{
    if (m_index >= m_text.size())
        return fail("EOF while parsing a string");
    char c = m_text[m_index++];
    switch (c) {
    case '"':
        out.push_back('"');
        return true;
    case '\\':
        out.push_back('\\');
        return true;
    case '/':
        out.push_back('/');
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        return parse_unicode_escape(out);
    default:
        return fail("invalid escape");
    }
}

bool Parser::decode_hex(unsigned& out)
{
    // With fewer than four bytes left, the position moves to the end so the EOF error names the
    // end of the text.
    if (m_text.size() - m_index < 4) {
        m_index = m_text.size();
        return fail("EOF while parsing a string");
    }
    unsigned value = 0;
    bool good = true;
    for (int i = 0; i < 4; ++i) {
        int h = hex_digit_value(m_text[m_index + i]);
        if (h < 0)
            good = false;
        value = value * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
    }
    m_index += 4;
    if (!good)
        return fail("invalid escape");
    out = value;
    return true;
}

bool Parser::parse_unicode_escape(std::string& out)
{
    unsigned n = 0;
    if (!decode_hex(n))
        return false;
    // A trailing surrogate that appears without a leading one is refused.
    if (n >= 0xDC00 && n <= 0xDFFF)
        return fail("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, n);
        return true;
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    if (m_index >= m_text.size())
        return fail("EOF while parsing a string");
    if (m_text[m_index++] != '\\')
        return fail("unexpected end of hex escape");
    if (m_index >= m_text.size())
        return fail("EOF while parsing a string");
    if (m_text[m_index++] != 'u')
        return fail("unexpected end of hex escape");
    unsigned n2 = 0;
    if (!decode_hex(n2))
        return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
        return fail("lone leading surrogate in hex escape");
    // The pair combines into one code point: D83D followed by DE00 gives ((0x3D << 10) | 0x200) +
    // 0x10000 = 0x1F600.
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

}
