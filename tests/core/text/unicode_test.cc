#include "core/text/unicode.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

TEST(ToLowerFull, MapsEveryScriptAndKeepsBadBytes)
{
    struct Case {
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        { "Steam.EXE", "steam.exe" },
        { "\xC3\x84PFEL.exe", "\xC3\xA4pfel.exe" },              // Ä
        { "\xD0\x98\xD0\x93\xD0\xA0\xD0\x90", "\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0" }, // ИГРА
        { "\xC4\xB0", "i\xCC\x87" },                              // İ becomes two characters
        { "\xE2\x84\xAA", "k" },                                  // Kelvin sign
        { "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8" },               // Deseret, 4-byte UTF-8
        { "\xC4\x80\xC4\x81", "\xC4\x81\xC4\x81" },               // alternating upper/lower run
        { "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82" },               // ΟΣ: final sigma
        { "\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF" },               // ΣΟ: not final
        { "\xCE\xA3", "\xCF\x83" },                               // alone: not final
        { "\xCE\x9F\xCE\xA3.exe", "\xCE\xBF\xCF\x83.exe" },       // "." is skipped, "e" follows
        { "\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x" },           // a space ends the word
        { "\xCE\x9F'\xCE\xA3'\xCE\x9F", "\xCE\xBF'\xCF\x83'\xCE\xBF" }, // apostrophes are skipped
        { "A\xFF" "B\xC3", "a\xFF" "b\xC3" },                     // invalid bytes pass through
        { "", "" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(ToUpperFull, MapsSingleAndExpandingCharacters)
{
    struct Case {
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        { "steam.exe", "STEAM.EXE" },
        { "\xC3\x9F", "SS" },                                     // ß becomes two letters
        { "\xEF\xAC\x83", "FFI" },                                // the ffi ligature
        { "\xC5\x89", "\xCA\xBCN" },                              // ŉ
        { "\xC4\x81\xC4\x80", "\xC4\x80\xC4\x80" },               // alternating upper/lower run
        { "\xC5\xBF", "S" },                                      // long s
        { "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80" },               // Deseret, 4-byte UTF-8
        { "\xE2\x84\xAA", "\xE2\x84\xAA" },                       // Kelvin sign is already upper
        { "a\xFF" "b\xC3", "A\xFF" "B\xC3" },                     // invalid bytes pass through
        { "", "" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(to_upper_full(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, BothEndsAndOnlyWhiteSpace)
{
    EXPECT_EQ(trim_white_space(" \t a b \n"), "a b");
    EXPECT_EQ(trim_white_space("\xC2\xA0x\xE2\x80\x80"), "x");
    EXPECT_EQ(trim_white_space(" \r\n "), "");
    EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
    EXPECT_EQ(trim_white_space("\xFFx "), "\xFFx");
    EXPECT_EQ(trim_white_space("\xC2"), "\xC2"); // a cut-off sequence is not white space
}

TEST(ToValidUtf8, ReplacesIllFormedSubparts)
{
    EXPECT_EQ(to_valid_utf8("game.exe"), "game.exe");
    EXPECT_EQ(to_valid_utf8("\xC3\xA4"), "\xC3\xA4");
    EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");                    // cut short: one
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

}
}
