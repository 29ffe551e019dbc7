/*
 * Tests grapheme_starts against hand-picked cases and against every line of Unicode's grapheme
 * break test file. The starts list holds the byte offset where each cluster begins plus a final
 * entry at the text's end, so clusters slices between neighbouring offsets. The file test builds
 * the same list from each line's ÷ marks and compares it directly.
 */
#include "core/text/grapheme.h"

#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dorv {
namespace {

// The text cut into its user-perceived characters.
std::vector<std::string> clusters(std::string_view text)
{
    std::vector<std::size_t> const starts = grapheme_starts(text);
    std::vector<std::string> out;
    // Each neighbouring pair of offsets bounds one cluster, so a list with fewer than two entries
    // gives none.
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
        out.emplace_back(text.substr(starts[k], starts[k + 1] - starts[k]));
    return out;
}

TEST(Grapheme, MarksJoinersFlagsAndJamoStayWithTheirCharacter)
{
    struct Case {
        char const* what;
        std::string text;
        std::vector<std::string> clusters;
    } const cases[] = {
        { "empty", "", {} },
        { "plain letters", "ab", { "a", "b" } },
        { "combining accents", "e\u0301\u0327x", { "e\u0301\u0327", "x" } },
        { "CR LF, and a mark after a control", "\r\n\u0301", { "\r\n", "\u0301" } },
        { "flags pair off", "\U0001F1F3\U0001F1F4\U0001F1E9\U0001F1EA\U0001F1EB", { "\U0001F1F3\U0001F1F4", "\U0001F1E9\U0001F1EA", "\U0001F1EB" } },
        { "a family joined by ZWJ, with a skin tone",
            "\U0001F469\U0001F3FD\u200D\U0001F467\u200D\U0001F466!",
            { "\U0001F469\U0001F3FD\u200D\U0001F467\u200D\U0001F466", "!" } },
        { "a ZWJ after a letter joins no emoji", "a\u200D\U0001F467", { "a\u200D", "\U0001F467" } },
        { "Hangul jamo and syllables", "\u1100\u1161\u11A8\uAC00\u11A8\uAC01\u11A8", { "\u1100\u1161\u11A8", "\uAC00\u11A8", "\uAC01\u11A8" } },
        { "a prepended sign and a spacing mark", "\u0600\u0661\u0915\u093F", { "\u0600\u0661", "\u0915\u093F" } },
        { "bad bytes stand alone", "a\xFF\u0301", { "a", "\xFF", "\u0301" } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(clusters(c.text), c.clusters) << c.what;
}

// Every case of Unicode's own test of the rules (Debian's unicode-data package).
TEST(Grapheme, AgreesWithUnicodesTestFile)
{
    // A missing file fails the test instead of skipping it.
    std::ifstream file("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    ASSERT_TRUE(file) << "GraphemeBreakTest.txt is missing: bash scripts/setup.sh";
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        // Everything after # is commentary in the file, so only the marks and code points before
        // it are kept.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        std::string text;
        std::vector<std::size_t> expected;
        while (words >> word) {
            // ÷ marks a break at the current byte length, × marks no break, and any other word is
            // a hex code point appended as UTF-8.
            if (word == "\xC3\xB7") // ÷
                expected.push_back(text.size());
            else if (word != "\xC3\x97") // ×
                append_utf8(text, static_cast<char32_t>(std::stoul(word, nullptr, 16)));
        }
        // Lines that were blank or only commentary leave no text and are skipped.
        if (text.empty())
            continue;
        // The file marks a break before the first character too; the starts list has it as well.
        EXPECT_EQ(grapheme_starts(text), expected) << line;
        ++checked;
    }
    // Requiring over 500 checked lines catches a file that was read but yielded almost nothing.
    EXPECT_GT(checked, 500);
}

}
}
