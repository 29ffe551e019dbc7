/*
 * Checks case_name on texts with punctuation, path dots, backslash escapes, bytes outside ASCII
 * and an embedded NUL, and checks that a long text stops adding to the name near sixty characters.
 */
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::test {
namespace {

TEST(CaseNames, KeepLettersAndDigitsAndJoinTheRestWithOneUnderscore)
{
    struct Case {
        std::size_t index;
        std::string text;
        char const* name;
    };
    // Bytes outside ASCII letters and digits, such as both bytes of an accented letter, count as
    // separators, so "café" keeps only "caf"; a trailing separator adds nothing, because '_' is
    // written only before a letter.
    Case const cases[] = {
        { 0, "", "0" },
        { 7, "  ", "7" },
        { 3, "missing field `since`", "3_missing_field_since" },
        { 12, "expected `,` or `]` at line 1 column 4", "12_expected_or_at_line_1_column_4" },
        { 1, "/fonts/./inter-latin.woff2", "1_fonts_inter_latin_woff2" },
        { 2, "control character (\\u0000-\\u001F) found", "2_control_character_u0000_u001F_found" },
        { 4, "caf\xc3\xa9 \xff!", "4_caf" },
        { 5, std::string("a\0b", 3), "5_a_b" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(case_name(c.index, c.text), c.name) << c.text;
}

TEST(CaseNames, AreCutShortAfterAboutSixtyCharacters)
{
    std::string const name = case_name(41, std::string(200, 'x') + " tail");
    // "41" takes 2 characters and the '_' a third. The loop stops once the name reaches 60, so 57
    // x's remain and " tail" never appears.
    EXPECT_EQ(name, "41_" + std::string(57, 'x'));
}

} // namespace
} // namespace dorv::test
