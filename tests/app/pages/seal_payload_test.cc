/*
 * Tests how a seal payload, made for a program (name plus an ended flag) or for "away", is turned
 * into several forms. These are compact JSON that reads back to the same payload, the headline
 * sentence, a script that calls window.showSeal, a percent-encoded query and seal.html address,
 * and the position of the card on a monitor.
 */
#include "app/pages/seal_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dorv::app {
namespace {

TEST(SealPayload, CompactJsonInKeyOrder)
{
    // Keys are written in the order app, ended, and the away form has only {"away":true}.
    EXPECT_EQ(seal_payload_json(SealPayload::program("Steam", false)), R"({"app":"Steam","ended":false})");
    EXPECT_EQ(seal_payload_json(SealPayload::program("Roblox", true)), R"({"app":"Roblox","ended":true})");
    EXPECT_EQ(seal_payload_json(SealPayload::away()), R"({"away":true})");
    // Quotes and backslashes escaped, non-ASCII written as it is.
    EXPECT_EQ(seal_payload_json(SealPayload::program("Say \"hi\"\\ é\n", false)),
        "{\"app\":\"Say \\\"hi\\\"\\\\ é\\n\",\"ended\":false}");
}

// The words a seal window shows before its page: the page's own title for the payload, the
// name marked as a run of its own.
// What seal_payload_json wrote reads back as the same payload; any other text reads as none.
TEST(SealPayload, JsonReadsBackAsThePayloadItWasWrittenFrom)
{
    // The round trip includes a name with a quote, a backslash, a non-ASCII letter and a newline.
    for (SealPayload const& payload : { SealPayload::program("Steam", false), SealPayload::program("Say \"hi\"\\ é\n", true), SealPayload::away() }) {
        std::optional<SealPayload> const back = seal_payload_from_json(seal_payload_json(payload));
        ASSERT_TRUE(back.has_value()) << seal_payload_json(payload);
        EXPECT_EQ(back->form, payload.form);
        EXPECT_EQ(back->app, payload.app);
        EXPECT_EQ(back->ended, payload.ended);
    }
    // These are rejected: empty and truncated text, an array, a program without ended, a
    // non-string app, and away set to false.
    for (char const* text : { "", "{", "[]", R"({"app":"Steam"})", R"({"app":7,"ended":false})", R"({"away":false})" })
        EXPECT_FALSE(seal_payload_from_json(text).has_value()) << text;
}

TEST(SealPayload, HeadlineIsThePagesTitle)
{
    struct Case {
        SealPayload payload;
        std::string headline;
    };
    // An empty program name gives the plain "Sealed" instead of a sentence around an empty name,
    // and the ended flag chooses between the two sentences.
    Case const cases[] = {
        { SealPayload::program("toy-box.exe", false), "\u2068toy-box.exe\u2069 is sealed" },
        { SealPayload::program("toy-box.exe", true), "Time's up on \u2068toy-box.exe\u2069" },
        { SealPayload::program("", false), "Sealed" },
        { SealPayload::away(), "Did you work?" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(seal_headline(c.payload), c.headline);
}

TEST(SealPayload, ScriptHandsPayloadToOpenPage)
{
    EXPECT_EQ(seal_script(SealPayload::program("Steam", false)),
        R"(window.showSeal && window.showSeal({"app":"Steam","ended":false}))");
    EXPECT_EQ(seal_script(SealPayload::away()), R"(window.showSeal && window.showSeal({"away":true}))");
    // The quotes in the name are escaped as JSON inside the string, so the whole name reaches
    // showSeal as one string value.
    EXPECT_EQ(seal_script(SealPayload::program("A\"); alert(1); (\"", false)),
        R"(window.showSeal && window.showSeal({"app":"A\"); alert(1); (\"","ended":false}))");
}

// Letters, digits and - _ . ~ are kept; every other byte becomes % and two uppercase hex digits. é
// is two UTF-8 bytes, so it gives two escapes.
TEST(SealPayload, PercentEncodingKeepsOnlyUnreservedBytes)
{
    struct Case {
        char const* name;
        char const* encoded;
    } const cases[] = {
        { "Steam", "Steam" },
        { "Visual Studio Code", "Visual%20Studio%20Code" },
        { "Rock+Roll & Co.", "Rock%2BRoll%20%26%20Co." },
        { "a-b_c.d~e", "a-b_c.d~e" },
        { "é", "%C3%A9" },
        { "x=1%/\n", "x%3D1%25%2F%0A" },
        { "", "" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(percent_encode(c.name), c.encoded) << c.name;
}

TEST(SealPayload, QueryAndPageAddress)
{
    // seal_page puts "seal.html?" before the query and adds card=1 or card=0 at the end.
    EXPECT_EQ(seal_page(seal_query(SealPayload::program("Steam", false)), true), "seal.html?app=Steam&ended=0&card=1");
    EXPECT_EQ(seal_page(seal_query(SealPayload::program("Visual Studio Code", true)), false),
        "seal.html?app=Visual%20Studio%20Code&ended=1&card=0");
    // An empty name is still written as app= with nothing after it.
    EXPECT_EQ(seal_query(SealPayload::program("", false)), "app=&ended=0");
    EXPECT_EQ(seal_page(seal_query(SealPayload::away()), false), "seal.html?away=1&card=0");
}

// The card's corner sits 396 by 394 logical pixels from the monitor's bottom right, times the
// scale: at 1.25, 1920 - 495 = 1425 and 1080 - 492 = 588. A NaN scale gives the corner itself.
// Results that would overflow int are clamped, so 1e300 gives 100 - 2147483647.
TEST(SealPayload, CardSitsInsideTheMonitorsBottomRight)
{
    struct Case {
        MonitorArea monitor;
        PhysicalPoint place;
    } const cases[] = {
        { { 0, 0, 1920, 1080, 1.0 }, { 1524, 686 } },
        { { 0, 0, 1920, 1080, 1.25 }, { 1425, 588 } }, // 394 × 1.25 = 492.5 → 492
        { { -1920, 0, 1920, 1080, 1.0 }, { -396, 686 } },
        { { 0, 0, 1920, 1080, 2.0 }, { 1128, 292 } },
        { { 0, 0, 1920, 1080, std::nan("") }, { 1920, 1080 } },
        { { 2147483000, 0, 2000, 1080, 1.0 }, { 2147483647 - 396, 686 } },
        { { 0, 0, 100, 100, 1e300 }, { -2147483547, -2147483547 } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(seal_card_position(c.monitor), c.place) << c.monitor.left << " " << c.monitor.scale;
}

}
}
