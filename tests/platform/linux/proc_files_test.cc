/*
 * These tests feed parse_stat made-up /proc stat lines, checking that the command name runs to the
 * last ')' so that names holding spaces or parentheses parse, and that later fields are counted
 * from that point.
 */
#include "platform/linux/proc_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace dorv::test {
namespace {

TEST(ProcStat, CountsFieldsFromTheLastParenthesis)
{
    struct Case {
        char const* text;
        char const* comm;
        std::uint64_t start;
    };
    // Field 3 is the state, 4 the parent, 20 the threads, 22 the start time; the rest is filler.
    std::string tail = " S 77 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 3 0 ";
    // The last case uses 18446744073709551615, the largest 64-bit value, so the start time must
    // parse without overflow.
    Case cases[] = {
        { "1 (sleep)", "sleep", 12345 },
        { "2 (a b) (c))", "a b) (c)", 7 },
        { "3 ()", "", 0 },
        { "4 (x) S y)", "x) S y", 18446744073709551615ull },
    };
    for (auto const& c : cases) {
        // The start time is appended as field 22, followed by two more fields and a newline.
        std::string text = std::string(c.text) + tail + std::to_string(c.start) + " 1000 200\n";
        auto fields = platform::proc::parse_stat(text);
        ASSERT_TRUE(fields) << c.text;
        EXPECT_EQ(fields->comm, c.comm);
        EXPECT_EQ(fields->start_time, c.start);
        EXPECT_EQ(fields->state, 'S');
        EXPECT_EQ(fields->parent, 77u);
        EXPECT_EQ(fields->threads, 3u);
        EXPECT_FALSE(fields->ended());
    }
    // A zombie has ended; one whose main thread ended while others run has not.
    auto zombie = platform::proc::parse_stat("7 (z) Z 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0");
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->ended());
    auto leader_gone = platform::proc::parse_stat("8 (z) Z 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 2 0 99 0 0");
    ASSERT_TRUE(leader_gone);
    EXPECT_FALSE(leader_gone->ended());
    // Too few fields, no parenthesis, or a start time that is not a number all give no result.
    EXPECT_FALSE(platform::proc::parse_stat("5 (short) S 1 2 3"));
    EXPECT_FALSE(platform::proc::parse_stat("no parenthesis at all"));
    EXPECT_FALSE(platform::proc::parse_stat("6 (x)" + tail + "notanumber 1"));
}

}
}
