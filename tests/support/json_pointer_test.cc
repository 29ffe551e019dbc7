/*
 * Checks json_pointer on one parsed document: object keys, array indexes, the ~1 and ~0 escapes,
 * the empty key, and pointers that must give null.
 */
#include "tests/support/json_pointer.h"

#include <gtest/gtest.h>

namespace dorv::test {
namespace {

TEST(JsonPointer, FollowsObjectsArraysAndEscapes)
{
    auto parsed = json::parse(R"({"a":{"b/c":[10,{"d~e":true}]},"":5})");
    ASSERT_TRUE(parsed.ok());
    json::Value const& doc = *parsed;
    ASSERT_NE(json_pointer(doc, ""), nullptr);
    EXPECT_TRUE(json_pointer(doc, "")->is_object());
    EXPECT_EQ(json_pointer(doc, "/a/b~1c/0")->as_uint(), 10u);
    EXPECT_TRUE(json_pointer(doc, "/a/b~1c/1/d~0e")->as_bool());
    EXPECT_EQ(json_pointer(doc, "/")->as_uint(), 5u);
    // Each gives null: an absent key, an index past the end, a leading zero, "-", the escape ~2,
    // no leading slash, and a step into a number.
    for (std::string_view missing : { "/x", "/a/b~1c/2", "/a/b~1c/01", "/a/b~1c/-", "/a/b~2c", "a", "/a/b~1c/0/x" })
        EXPECT_EQ(json_pointer(doc, missing), nullptr) << missing;
}

}
}
