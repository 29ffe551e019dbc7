#include "core/json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::json {
namespace {

Value sample()
{
    auto inner = Value::object();
    inner.set("zeta", 1);
    inner.set("Alpha", true);
    inner.set("beta", Value());
    auto v = Value::object();
    v.set("list", Value::array({ Value(1), Value(-2), Value(2.5), Value("s") }));
    v.set("inner", std::move(inner));
    v.set("empty", Value::object());
    v.set("none", Value::array());
    return v;
}

TEST(Writer, CompactSortsKeysByBytesAtEveryLevel)
{
    EXPECT_EQ(write_compact(sample()),
        R"({"empty":{},"inner":{"Alpha":true,"beta":null,"zeta":1},"list":[1,-2,2.5,"s"],"none":[]})");
}

TEST(Writer, CompactOrderedKeepsStoredOrder)
{
    EXPECT_EQ(write_compact_ordered(sample()),
        R"({"list":[1,-2,2.5,"s"],"inner":{"zeta":1,"Alpha":true,"beta":null},"empty":{},"none":[]})");
}

TEST(Writer, SortingComparesBytesUnsigned)
{
    auto v = Value::object();
    v.set("\xc3\xa9", 1);
    v.set("z", 2);
    v.set("Z", 3);
    EXPECT_EQ(write_compact(v), "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(Writer, IndentedLayout)
{
    EXPECT_EQ(write_indented(sample()),
        "{\n"
        "  \"list\": [\n"
        "    1,\n"
        "    -2,\n"
        "    2.5,\n"
        "    \"s\"\n"
        "  ],\n"
        "  \"inner\": {\n"
        "    \"zeta\": 1,\n"
        "    \"Alpha\": true,\n"
        "    \"beta\": null\n"
        "  },\n"
        "  \"empty\": {},\n"
        "  \"none\": []\n"
        "}");
    EXPECT_EQ(write_indented(Value::object()), "{}");
    EXPECT_EQ(write_indented(Value(7)), "7");
}

TEST(Writer, EscapesOnlyWhatJsonRequires)
{
    std::string all;
    for (int c = 0; c < 0x20; ++c)
        all.push_back(static_cast<char>(c));
    all += "\"\\/\x7f\xc3\xa9";
    std::string out;
    append_quoted(out, all);
    EXPECT_EQ(out,
        "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
        "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f"
        "\\\"\\\\/\x7f\xc3\xa9\"");
    EXPECT_EQ(write_compact(Value(all)), out);
    // What the writer escapes reads back as the same text.
    EXPECT_EQ(parse(out)->as_string(), all);
}

TEST(Writer, NumbersRoundTrip)
{
    for (char const* text : { "0", "18446744073709551615", "-9223372036854775808", "0.1", "1e100", "-2.5", "1e-7" }) {
        auto v = parse(text);
        ASSERT_TRUE(v.ok()) << text;
        EXPECT_EQ(*parse(write_compact(*v)), *v) << text;
    }
    EXPECT_EQ(write_compact(*parse("1e2")), "100.0");
}

// Texts are looked at in blocks of 64 bytes for anything to escape; whatever block or tail
// holds it, it is escaped, and a long text with nothing to escape goes out as it is.
TEST(Writer, EscapesWhereverTheByteStands)
{
    std::string const plain(300, 'a');
    for (std::size_t at : { 0, 1, 63, 64, 65, 127, 128, 255, 256, 290, 299 }) {
        for (char c : { '"', '\\', '\n', '\x01', '\x1f' }) {
            std::string text = plain;
            text[at] = c;
            std::string out;
            append_quoted(out, text);
            ASSERT_EQ(parse(out)->as_string(), text) << at << " " << int(c);
            EXPECT_EQ(out.size(), text.size() + 2 + (c == '\x01' || c == '\x1f' ? 5 : 1)) << at << " " << int(c);
        }
    }
    std::string out;
    append_quoted(out, plain + "/\x7f\x80\xff\xc3\xa9");
    EXPECT_EQ(out, "\"" + plain + "/\x7f\x80\xff\xc3\xa9\"");
}

// The writer that streams records and answers writes what the value writers write, in both
// layouts, whatever buffer it is given.
TEST(Writer, StreamsWhatTheValueWritersWrite)
{
    auto write = [](Writer& w) {
        w.begin_object();
        w.key("list");
        w.begin_array();
        w.uint(1);
        w.integer(-2);
        w.floating(2.5);
        w.string("s");
        w.end_array();
        w.key("inner");
        w.begin_object();
        w.key("zeta");
        w.uint(1);
        w.key("Alpha");
        w.boolean(true);
        w.key("beta");
        w.null();
        w.end_object();
        w.key("empty");
        w.begin_object();
        w.end_object();
        w.key("none");
        w.begin_array();
        w.end_array();
        w.end_object();
    };
    Writer indented;
    write(indented);
    EXPECT_EQ(indented.text(), write_indented(sample()));
    Writer compact(Writer::Layout::Compact, Writer::Keys::Stored);
    write(compact);
    EXPECT_EQ(compact.text(), write_compact_ordered(sample()));
    // Sorted keys: value() sorts, other objects come as written.
    Writer sorted(Writer::Layout::Compact, Writer::Keys::Sorted);
    sorted.value(sample());
    EXPECT_EQ(sorted.text(), write_compact(sample()));

    // Two passes, counting first into a fresh buffer; at once into a warm one, which grows
    // when it is too small; either way after what the buffer held.
    for (Writer::Layout layout : { Writer::Layout::Indented, Writer::Layout::Compact }) {
        Writer alone(layout, Writer::Keys::Stored);
        write(alone);
        std::string warm = "head ";
        warm.reserve(64);
        std::string big(100000, 'x');
        big.clear();
        EXPECT_EQ(write_text(layout, Writer::Keys::Stored, write), alone.text());
        EXPECT_EQ(write_text(layout, Writer::Keys::Stored, write, "head "), "head " + alone.text());
        EXPECT_EQ(write_text(layout, Writer::Keys::Stored, write, std::move(warm)), "head " + alone.text());
        EXPECT_EQ(write_text(layout, Writer::Keys::Stored, write, std::move(big)), alone.text());
    }
}

// The counting pass gives the size of the text, or less by what the escapes add, never more.
TEST(Writer, CountsTheTextsSizeLessItsEscapes)
{
    for (std::string const& text : { std::string("plain"), std::string(200, 'x'), std::string("a\"b\\c\n\x01") }) {
        auto write = [&text](Writer& w) {
            w.begin_array();
            w.string(text);
            w.uint(18446744073709551615u);
            w.begin_object();
            w.key("k");
            w.boolean(false);
            w.end_object();
            w.end_array();
        };
        for (Writer::Layout layout : { Writer::Layout::Indented, Writer::Layout::Compact }) {
            Writer counting = Writer::counting(layout, Writer::Keys::Stored);
            write(counting);
            Writer w(layout, Writer::Keys::Stored);
            write(w);
            std::string quoted;
            append_quoted(quoted, text);
            EXPECT_EQ(counting.counted() + (quoted.size() - text.size() - 2), w.text().size()) << text;
        }
    }
}

// Nesting deeper than the indentation written in one piece still gets two spaces a level.
TEST(Writer, IndentsDeepNesting)
{
    Value v = Value::array({ Value(1) });
    for (int i = 0; i < 60; ++i)
        v = Value::array({ std::move(v) });
    std::string expected;
    for (int depth = 0; depth <= 60; ++depth)
        expected += std::string(depth ? "\n" : "") + std::string(2 * depth, ' ') + "[";
    expected += "\n" + std::string(2 * 61, ' ') + "1";
    for (int depth = 60; depth >= 0; --depth)
        expected += "\n" + std::string(2 * depth, ' ') + "]";
    EXPECT_EQ(write_indented(v), expected);
}

}
}
