/*
 * Pins down the JSON reader and the Value it produces. parse returns a result that either holds a
 * Value or an error text naming the fault with its line and column, and the tests compare those
 * texts byte for byte. Further tests fix how numbers are classed, that objects keep member order
 * and repeated keys, how strings are unescaped, which white space counts and where nesting stops.
 * Value's constructors, describe, equality, set and find are checked alongside, so built and
 * parsed values compare directly.
 */
#include "core/json/json.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace dorv::json {
namespace {

struct SyntaxCase {
    std::string text;
    std::string error;
};

// Parameterized fixture: each SyntaxCase below runs GivesTextAndPosition once.
class SyntaxError : public ::testing::TestWithParam<SyntaxCase> { };

TEST_P(SyntaxError, GivesTextAndPosition)
{
    auto const& c = GetParam();
    auto r = parse(c.text);
    // ASSERT ends the case on an unexpected success, so error() is only read from a failed result.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Reader, SyntaxError,
    ::testing::Values(
        SyntaxCase { "", "EOF while parsing a value at line 1 column 0" },
        SyntaxCase { "   ", "EOF while parsing a value at line 1 column 3" },
        SyntaxCase { "nul", "EOF while parsing a value at line 1 column 3" },
        SyntaxCase { "nulx", "expected ident at line 1 column 4" },
        SyntaxCase { "ture", "expected ident at line 1 column 2" },
        SyntaxCase { "x", "expected value at line 1 column 1" },
        SyntaxCase { "[1,]", "trailing comma at line 1 column 4" },
        SyntaxCase { "{\"a\":1,}", "trailing comma at line 1 column 8" },
        SyntaxCase { "[1 2]", "expected `,` or `]` at line 1 column 4" },
        SyntaxCase { "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8" },
        SyntaxCase { "{\"a\" 1}", "expected `:` at line 1 column 6" },
        SyntaxCase { "{1:2}", "key must be a string at line 1 column 2" },
        SyntaxCase { "[", "EOF while parsing a list at line 1 column 1" },
        SyntaxCase { "[1", "EOF while parsing a list at line 1 column 2" },
        SyntaxCase { "[1,", "EOF while parsing a value at line 1 column 3" },
        SyntaxCase { "{", "EOF while parsing an object at line 1 column 1" },
        SyntaxCase { "{\"a\"", "EOF while parsing an object at line 1 column 4" },
        SyntaxCase { "{\"a\":", "EOF while parsing a value at line 1 column 5" },
        SyntaxCase { "{\"a\":1,", "EOF while parsing a value at line 1 column 7" },
        SyntaxCase { "\"abc", "EOF while parsing a string at line 1 column 4" },
        SyntaxCase { "01", "invalid number at line 1 column 2" },
        SyntaxCase { "-", "EOF while parsing a value at line 1 column 1" },
        SyntaxCase { "-a", "invalid number at line 1 column 2" },
        SyntaxCase { "1.", "EOF while parsing a value at line 1 column 2" },
        SyntaxCase { "1.a", "invalid number at line 1 column 3" },
        SyntaxCase { "1e", "EOF while parsing a value at line 1 column 2" },
        SyntaxCase { "1e+", "EOF while parsing a value at line 1 column 3" },
        SyntaxCase { "1ea", "invalid number at line 1 column 3" },
        SyntaxCase { "1e400", "number out of range at line 1 column 5" },
        SyntaxCase { "-123456789012345678901234567890e300", "number out of range at line 1 column 35" },
        SyntaxCase { "\"\\x\"", "invalid escape at line 1 column 3" },
        SyntaxCase { "\"\\u12\"", "EOF while parsing a string at line 1 column 6" },
        SyntaxCase { "\"\\u12zz\"", "invalid escape at line 1 column 7" },
        SyntaxCase { "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7" },
        SyntaxCase { "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8" },
        SyntaxCase { "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13" },
        SyntaxCase { "\"\\", "EOF while parsing a string at line 1 column 2" },
        SyntaxCase { "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
        SyntaxCase { "\"\xff\"", "invalid unicode code point at line 1 column 3" },
        SyntaxCase { "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5" },
        SyntaxCase { "1 2", "trailing characters at line 1 column 3" },
        SyntaxCase { "[1]x", "trailing characters at line 1 column 4" },
        SyntaxCase { "\xef\xbb\xbf{}", "expected value at line 1 column 1" },
        SyntaxCase { "{\n  \"a\": x\n}", "expected value at line 2 column 8" },
        SyntaxCase { "[\n1,\n\n]", "trailing comma at line 4 column 1" }),
    dorv::test::NamedBy<&SyntaxCase::error>());

// An unsigned literal that fits 64 bits is UInt, a negative one that fits a signed 64-bit value is
// Int, and one past those bounds, one with a fraction or exponent, or "-0" is Float:
// 18446744073709551615 is the last UInt and one more is Float, and the same holds at
// -9223372036854775808.
TEST(Reader, NumbersAreClassedWhenParsed)
{
    // Gives Kind::Null on failure so the comparison fails too, instead of dereferencing an error
    // result.
    auto kind_of = [](std::string_view text) {
        auto r = parse(text);
        EXPECT_TRUE(r.ok()) << text;
        return r.ok() ? r->kind() : Kind::Null;
    };
    EXPECT_EQ(kind_of("0"), Kind::UInt);
    EXPECT_EQ(kind_of("18446744073709551615"), Kind::UInt);
    EXPECT_EQ(kind_of("18446744073709551616"), Kind::Float);
    EXPECT_EQ(kind_of("-1"), Kind::Int);
    EXPECT_EQ(kind_of("-9223372036854775808"), Kind::Int);
    EXPECT_EQ(kind_of("-9223372036854775809"), Kind::Float);
    EXPECT_EQ(kind_of("-0"), Kind::Float);
    EXPECT_EQ(kind_of("1.0"), Kind::Float);
    EXPECT_EQ(kind_of("1e2"), Kind::Float);
    EXPECT_EQ(kind_of("1E+2"), Kind::Float);

    EXPECT_EQ(parse("18446744073709551615")->as_uint(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parse("-9223372036854775808")->as_int(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
    EXPECT_EQ(parse("1e2")->as_float(), 100.0);
    EXPECT_EQ(parse("0.1")->as_float(), 0.1);
    // Too small an exponent rounds to zero instead of failing like "1e400", and a zero mantissa
    // stays zero whatever its exponent.
    EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
    EXPECT_EQ(parse("0e99999999999")->as_float(), 0.0);
}

// as_object hands back the members as an ordered sequence of key/value pairs; parse keeps a
// repeated key as a separate member, and find returns the first one, value 1 here, not the later
// 3.
TEST(Reader, ObjectsKeepOrderAndRepeatedKeys)
{
    auto r = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(r.ok());
    auto const& members = r->as_object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "b");
    EXPECT_EQ(members[1].first, "a");
    EXPECT_EQ(members[2].first, "b");
    EXPECT_EQ(members[2].second.as_uint(), 3u);
    EXPECT_EQ(r->find("b")->as_uint(), 1u);
}

TEST(Reader, StringsUnescape)
{
    auto r = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(parse("\"\xc3\xa9\"")->as_string(), "\xc3\xa9");
}

TEST(Reader, WhiteSpaceAroundTheValue)
{
    EXPECT_TRUE(parse(" \t\r\n{} \r\n\t").ok());
    // Only the four JSON white-space bytes count.
    EXPECT_EQ(parse("{}\f").error(), "trailing characters at line 1 column 3");
}

// 127 nested arrays parse; the 128th opening bracket is refused at column 128, and the same column
// for 100000 levels shows the reader stops at the limit instead of reading on. Nested objects
// count against the same limit.
TEST(Reader, DepthLimit)
{
    auto nested = [](int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); };
    EXPECT_TRUE(parse(nested(127)).ok());
    EXPECT_EQ(parse(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse(nested(100000)).error(), "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 127; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(objects).ok());
    EXPECT_FALSE(parse("{\"a\":" + objects + "}").ok());
}

TEST(Describe, NamesTheValueMet)
{
    EXPECT_EQ(Value().describe(), "null");
    EXPECT_EQ(Value(true).describe(), "boolean `true`");
    EXPECT_EQ(Value(false).describe(), "boolean `false`");
    EXPECT_EQ(Value(5).describe(), "integer `5`");
    EXPECT_EQ(Value(-5).describe(), "integer `-5`");
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).describe(), "integer `18446744073709551615`");
    EXPECT_EQ(Value(1.5).describe(), "floating point `1.5`");
    EXPECT_EQ(Value(1.0).describe(), "floating point `1.0`");
    EXPECT_EQ(Value(-0.0).describe(), "floating point `-0.0`");
    EXPECT_EQ(Value(1e100).describe(), "floating point `1e100`");
    EXPECT_EQ(Value(1e-7).describe(), "floating point `1e-7`");
    EXPECT_EQ(Value(0.001).describe(), "floating point `0.001`");
    EXPECT_EQ(Value(1e15).describe(), "floating point `1000000000000000.0`");
    EXPECT_EQ(Value(1e16).describe(), "floating point `1e16`");
    EXPECT_EQ(Value(1.8446744073709552e19).describe(), "floating point `1.8446744073709552e19`");
    EXPECT_EQ(Value("a\"b\\c").describe(), "string \"a\\\"b\\\\c\"");
    EXPECT_EQ(Value("x\ny\x01").describe(), "string \"x\\ny\\u{1}\"");
    EXPECT_EQ(Value::array().describe(), "sequence");
    EXPECT_EQ(Value::object().describe(), "map");
}

// Equality follows the integer's value, not the C++ type it was built from, but Float 1.0 and
// integer 1 are unequal, so the kind is part of equality.
TEST(Value, BuiltAndParsedNumbersCompareEqual)
{
    EXPECT_EQ(Value(5), *parse("5"));
    EXPECT_EQ(Value(std::int64_t { -5 }), *parse("-5"));
    EXPECT_EQ(Value(std::uint32_t { 7 }), Value(std::uint64_t { 7 }));
    EXPECT_NE(Value(1.0), Value(1));
}

// set on an existing key replaces its value in place, leaving two members, unlike parse, which
// keeps repeated keys; find on an absent key gives nullptr.
TEST(Value, SetReplacesAnExistingKey)
{
    auto v = Value::object();
    v.set("a", 1);
    v.set("b", 2);
    v.set("a", 3);
    ASSERT_EQ(v.as_object().size(), 2u);
    EXPECT_EQ(v.find("a")->as_uint(), 3u);
    EXPECT_EQ(v.find("c"), nullptr);
}

}
}
