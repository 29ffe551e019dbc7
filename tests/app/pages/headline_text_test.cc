#include "app/pages/headline_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv::app {
namespace {

// A window that holds `room` characters of text (marks not counted), and the texts it was asked.
struct Room {
    std::size_t room;
    std::vector<std::string> asked;
    bool operator()(std::string_view text)
    {
        asked.emplace_back(text);
        std::string const words = headline_words(text);
        std::size_t characters = 0;
        for (char const c : words)
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return characters <= room;
    }
};

TEST(HeadlineText, TheMarksAroundTheNameAreNotWords)
{
    EXPECT_EQ(isolated_name("Steam"), "\u2068Steam\u2069");
    EXPECT_EQ(headline_words("\u2068Steam\u2069 is sealed"), "Steam is sealed");
    EXPECT_EQ(headline_words("Did you work?"), "Did you work?");
}

// room (characters) → what is drawn of "<name> is sealed"
TEST(HeadlineText, OnlyTheNameIsCutAndOnlyWhereTheSentenceCannotFit)
{
    std::string const name = "The Extraordinarily Long Named Program";
    struct Case {
        std::size_t room;
        std::string drawn;
    } const cases[] = {
        { 100, "\u2068The Extraordinarily Long Named Program\u2069 is sealed" },
        { 48, "\u2068The Extraordinarily Long Named Program\u2069 is sealed" },
        // The cut keeps the start and the end of the name, and as much of it as fits.
        { 47, "\u2068The Extraordinaril…Long Named Program\u2069 is sealed" },
        { 25, "\u2068The Ext…Program\u2069 is sealed" },
        // Too small for even two characters of the name: two, and the sentence stays.
        { 5, "\u2068T…m\u2069 is sealed" },
    };
    for (Case const& c : cases) {
        Room room { c.room, {} };
        EXPECT_EQ(fit_headline(isolated_name(name) + " is sealed", std::ref(room)), c.drawn) << c.room;
        EXPECT_LE(room.asked.size(), 8U) << "a layout a step, by halving";
    }
}

TEST(HeadlineText, TheCutNeverSplitsACharacterAndLeavesOtherSentencesAlone)
{
    Room room { 20, {} };
    std::string const drawn = fit_headline("Time's up on " + isolated_name("Ålésund Ørsted Überprogramm"), std::ref(room));
    EXPECT_EQ(drawn, "Time's up on \u2068Ålé…amm\u2069");
    Room small { 3, {} };
    EXPECT_EQ(fit_headline("Did you work?", std::ref(small)), "Did you work?");
    EXPECT_EQ(fit_headline(isolated_name("ab") + " is sealed", std::ref(small)), "\u2068ab\u2069 is sealed");
}

// A window that counts code points (as a cut on them would) still gets whole user-perceived
// characters on both sides of the ellipsis: no accent alone, no half of a flag or a family.
TEST(HeadlineText, TheCutKeepsMarksFlagsAndJoinedEmojiWhole)
{
    std::string accented;
    for (int i = 0; i < 10; ++i)
        accented += "e\u0301";
    std::string const flags = "\U0001F1F3\U0001F1F4\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE\U0001F1F9\U0001F1EA\U0001F1F8";
    std::string const family = "\U0001F469\u200D\U0001F467\u200D\U0001F466";
    struct Case {
        char const* what;
        std::string name;
        std::size_t room;
        std::string drawn;
    } const cases[] = {
        { "combining accents", accented, 17, "e\u0301e\u0301…e\u0301" },
        { "flags", flags, 17, "\U0001F1F3\U0001F1F4\U0001F1E9\U0001F1EA…\U0001F1EA\U0001F1F8" },
        { "families joined by ZWJ", family + family + family + family, 24, family + "…" + family },
    };
    for (Case const& c : cases) {
        Room room { c.room, {} };
        EXPECT_EQ(fit_headline(isolated_name(c.name) + " is sealed", std::ref(room)), isolated_name(c.drawn) + " is sealed")
            << c.what;
    }
}

}
}
