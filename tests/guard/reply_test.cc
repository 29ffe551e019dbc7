/*
 * Checks how a Reply becomes one line of compact JSON text. The fields come out as ok, then data,
 * then error, with object keys sorted, no spaces, and strings escaped. The second test parses each
 * written text back through read_envelope and compares the result field by field with the Reply it
 * came from. That includes a reply whose text is produced by a writer callback.
 */
#include "guard/reply.h"

#include "core/model/reply_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv {
namespace {

TEST(ReplyForm, WrittenCompactlyInKeyOrderWithSortedData)
{
    auto nested = json::Value::object();
    nested.set("b", 1);
    nested.set("a", json::Value::array({ json::Value(true), json::Value() }));
    // The keys are inserted as z, B, a but are expected as "B", "a", "z": sorting is by byte
    // value, so the capital B comes before the lowercase keys, and nested objects are sorted too.
    auto data = json::Value::object();
    data.set("z", "last");
    data.set("B", std::move(nested));
    data.set("a", -5);

    struct Case {
        Reply reply;
        std::string text;
    };
    std::vector<Case> const cases {
        { Reply::success(), R"({"ok":true})" },
        { Reply::success(json::Value()), R"({"ok":true,"data":null})" },
        { Reply::success(data), R"({"ok":true,"data":{"B":{"a":[true,null],"b":1},"a":-5,"z":"last"}})" },
        { error_reply("Pick a time at least 15 minutes from now."), R"({"ok":false,"error":"Pick a time at least 15 minutes from now."})" },
        { error_reply("q\" s\\ b\b f\f n\n r\r t\t c\x01\x1f / é"), "{\"ok\":false,\"error\":\"q\\\" s\\\\ b\\b f\\f n\\n r\\r t\\t c\\u0001\\u001f / é\"}" },
        { Reply { false, json::Value(1), std::string("both") }, R"({"ok":false,"data":1,"error":"both"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(reply_text(c.reply), c.text);
}

// The tray app reads every answer through the envelope's one description: what the guard writes
// (also the status answer written in place) reads back field for field.
TEST(ReplyForm, ReadsBackThroughTheEnvelopeTheAppReads)
{
    auto data = json::Value::object();
    data.set("seq", 3);
    std::vector<Reply> const replies {
        Reply::success(),
        Reply::success(data),
        error_reply("Pick a time at least 15 minutes from now."),
        Reply::success_written([](std::string text) { return text + R"({"seq":3})"; }),
    };
    for (Reply const& reply : replies) {
        std::string const text = reply_text(reply);
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed.ok()) << text;
        auto envelope = read_envelope(parsed.value());
        ASSERT_TRUE(envelope.ok()) << text << ": " << envelope.error();
        // A written reply counts as ok here whatever its ok field holds.
        EXPECT_EQ(envelope.value().ok, reply.ok || reply.text) << text;
        // The writer is given the text so far and appends {"seq":3}, so its data must read back
        // equal to the data object built above rather than reply.data.
        if (reply.text)
            EXPECT_EQ(envelope.value().data, data) << text;
        else
            EXPECT_EQ(envelope.value().data, reply.data) << text;
        EXPECT_EQ(envelope.value().error, reply.error) << text;
    }
}

}
}
