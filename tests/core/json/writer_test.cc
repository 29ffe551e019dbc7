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

}
}
