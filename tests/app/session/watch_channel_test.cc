/*
 * Exercises the line channel from a watched app to its watcher, and the environment variables that
 * hand a watch to each start. A line is a kind word, a space and the carried text, ended by a
 * newline. ChannelReader keeps the latest seal and place however the bytes are split, and passes
 * over lines it can't read. handover_environment writes a WatchHandover into a copy of an
 * environment, read_handover reads it back through a name lookup, and without_handover strips it
 * out again.
 */
#include "app/session/watch_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace dorv::app {
namespace {

// A refused value becomes text with no newline, which the reader never finishes as a line.
std::string line(Told what, std::string_view carried) { return channel_line(what, carried).value_or("(not carried)"); }

TEST(WatchChannel, TheReaderKeepsTheLatestOfEachKindHoweverTheBytesArrive)
{
    // Two place lines, so the later 17 5 must replace 17 4.
    std::string const bytes = line(Told::Seal, R"(0 {"app":"Steam","ended":false})") + line(Told::Place, "17 4")
        + line(Told::Place, "17 5");
    // Pieces of the whole length, of 1 byte and of 7 bytes cut lines at arbitrary points, and the
    // reader must join them.
    for (std::size_t piece : { bytes.size(), std::size_t { 1 }, std::size_t { 7 } }) {
        ChannelReader reader;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            reader.take(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(reader.seal(), R"(0 {"app":"Steam","ended":false})") << "pieces of " << piece;
        EXPECT_EQ(reader.place(), "17 5") << "pieces of " << piece;
    }
}

TEST(WatchChannel, TheReaderPassesOverWhatCarriesNothing)
{
    // The longest carried text is one byte less than k_most_carried_line; the kind word, space and
    // newline are not counted, as the writer's cases below also show.
    std::string const longest(k_most_carried_line - 1, 'x');
    struct Case {
        char const* what;
        std::string bytes;
        std::string seal;
    };
    // A far-too-long line is dropped up to its newline, and the reader resumes with the next line,
    // so "after" is taken.
    Case const cases[] = {
        { "an empty seal: none shown now", line(Told::Seal, ""), "" },
        { "no space", "seal\n", "before" },
        { "a word of no kind", "sea1 x\n", "before" },
        { "the kind's word in capitals", "SEAL x\n", "before" },
        { "an empty line", "\n", "before" },
        { "unfinished when the channel ends", "seal x", "before" },
        { "the longest line carried", "seal " + longest + "\n", longest },
        { "one byte longer", "seal " + longest + "x\n", "before" },
        { "far too long, and the line after it", "seal " + std::string(3 * k_most_carried_line, 'y') + "\nseal after\n", "after" },
    };
    for (Case const& c : cases) {
        ChannelReader reader;
        // Each case starts from a seal of "before", so a dropped line leaves it in place, while
        // any valid seal replaces it, the empty one included.
        reader.take(line(Told::Seal, "before"));
        reader.take(c.bytes);
        EXPECT_EQ(reader.seal(), c.seal) << c.what;
        // No case carries a place line, so place stays empty.
        EXPECT_EQ(reader.place(), "") << c.what;
    }
}

TEST(WatchChannel, OnlyOneLineShorterThanTheLimitIsCarried)
{
    EXPECT_EQ(channel_line(Told::Seal, "a b"), "seal a b\n");
    EXPECT_EQ(channel_line(Told::Place, "1 2"), "place 1 2\n");
    // A newline in the text would split it into two lines, so such text is refused.
    EXPECT_EQ(channel_line(Told::Seal, "two\nlines"), std::nullopt);
    // Text of exactly k_most_carried_line bytes is refused; one byte less is accepted.
    EXPECT_EQ(channel_line(Told::Place, std::string(k_most_carried_line, 'x')), std::nullopt);
    EXPECT_TRUE(channel_line(Told::Place, std::string(k_most_carried_line - 1, 'x')));
}

// The environment as a table, and the lookup the app reads it with.
std::map<std::string, std::string> table_of(std::vector<std::string> const& environment)
{
    std::map<std::string, std::string> out;
    for (std::string const& entry : environment) {
        // Splits each entry at its first '=', so a value may itself contain '='.
        std::size_t const equals = entry.find('=');
        // A name set twice fails the test, which is how the handover checks catch variables that
        // were duplicated rather than replaced.
        EXPECT_TRUE(out.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second) << "twice: " << entry;
    }
    return out;
}

std::optional<WatchHandover> read_back(std::vector<std::string> const& environment)
{
    std::map<std::string, std::string> const table = table_of(environment);
    // The lookup returns null for an unset name, as getenv does; the pointers it returns point
    // into table, which outlives the call.
    return read_handover([&table](char const* name) -> char const* {
        auto const found = table.find(name);
        return found == table.end() ? nullptr : found->second.c_str();
    });
}

TEST(WatchChannel, EachStartIsHandedItsChannelAndTheUsersStartAndAfterAFaultWhatWasTold)
{
    // An environment that has an earlier watcher's handover in it, as a program started from
    // inside a watched app before it took its own out would.
    std::vector<std::string> const environment { "HOME=/home/u", "DORV_WATCH_FD=9", "DORV_RESTARTS=4", "DORV_CARRIED_SEAL=old",
        "DISPLAY=:0" };
    WatchHandover first;
    first.channel = 5;
    first.user_start_ms = 123456;
    // Restarts stays 0, and at that start the seal line is not handed on: it reads back empty.
    first.seal_line = "not handed at the user's own start";
    // Values from the earlier watcher are replaced rather than added twice, since table_of fails
    // on a repeated name, and unrelated variables are kept.
    std::vector<std::string> const at_first = handover_environment(environment, first);
    std::map<std::string, std::string> const table = table_of(at_first);
    EXPECT_EQ(table.at("HOME"), "/home/u");
    EXPECT_EQ(table.at("DISPLAY"), ":0");
    std::optional<WatchHandover> const read_first = read_back(at_first);
    ASSERT_TRUE(read_first);
    EXPECT_EQ(read_first->channel, 5);
    EXPECT_EQ(read_first->restarts, 0);
    EXPECT_EQ(read_first->user_start_ms, 123456u);
    EXPECT_EQ(read_first->seal_line, "");
    EXPECT_EQ(read_first->place_line, "");

    // A restart: count 2, with a seal and a place to hand on.
    WatchHandover again = first;
    again.restarts = 2;
    again.seal_line = R"(1 {"app":"A B","ended":true})";
    again.place_line = "99 3";
    std::optional<WatchHandover> const read_again = read_back(handover_environment(environment, again));
    ASSERT_TRUE(read_again);
    EXPECT_EQ(read_again->restarts, 2);
    EXPECT_EQ(read_again->user_start_ms, 123456u);
    EXPECT_EQ(read_again->seal_line, again.seal_line);
    EXPECT_EQ(read_again->place_line, "99 3");

    // What isn't carried stays out.
    again.seal_line = std::string(k_most_carried_line, 's');
    // Text the channel would refuse, a too-long seal and a two-line place, is left out and reads
    // back empty; an absent user start stays absent.
    again.place_line = "two\nlines";
    again.user_start_ms.reset();
    std::optional<WatchHandover> const read_uncarried = read_back(handover_environment(environment, again));
    ASSERT_TRUE(read_uncarried);
    EXPECT_EQ(read_uncarried->seal_line, "");
    EXPECT_EQ(read_uncarried->place_line, "");
    EXPECT_EQ(read_uncarried->user_start_ms, std::nullopt);

    // Other variables keep their order, and every handover one, the earlier watcher's included, is
    // dropped.
    EXPECT_EQ(without_handover(environment), (std::vector<std::string> { "HOME=/home/u", "DISPLAY=:0" }));
    // No name that handover_variables lists survives stripping.
    for (char const* name : handover_variables())
        EXPECT_FALSE(table_of(without_handover(handover_environment(environment, again))).contains(name)) << name;
}

TEST(WatchChannel, AHandedValueThatDoesNotReadAsItsKindCountsAsAbsent)
{
    struct Case {
        std::vector<std::string> environment;
        bool watched;
        int restarts;
        std::optional<std::uint64_t> user_start;
    };
    // Only DORV_WATCH_FD decides whether a handover is read: empty, non-numeric or space-padded
    // values mean unwatched. A bad restart count (negative, trailing text, too large) reads as 0.
    // The user start takes the full uint64 range but not a negative value or trailing text.
    Case const cases[] = {
        { {}, false, 0, {} },
        { { "DORV_WATCH_FD=" }, false, 0, {} },
        { { "DORV_WATCH_FD=x" }, false, 0, {} },
        { { "DORV_WATCH_FD=7 " }, false, 0, {} },
        { { "DORV_WATCH_FD=7", "DORV_RESTARTS=-3" }, true, 0, {} },
        { { "DORV_WATCH_FD=7", "DORV_RESTARTS=2x" }, true, 0, {} },
        { { "DORV_WATCH_FD=7", "DORV_RESTARTS=99999999999" }, true, 0, {} },
        { { "DORV_WATCH_FD=7", "DORV_USER_START_MS=12a" }, true, 0, {} },
        { { "DORV_WATCH_FD=7", "DORV_USER_START_MS=-1" }, true, 0, {} },
        { { "DORV_WATCH_FD=7", "DORV_USER_START_MS=18446744073709551615" }, true, 0, 18446744073709551615ull },
        { { "DORV_WATCH_FD=7", "DORV_RESTARTS=1", "DORV_USER_START_MS=0" }, true, 1, 0 },
    };
    for (Case const& c : cases) {
        std::string shown;
        for (std::string const& entry : c.environment)
            shown += "[" + entry + "]";
        std::optional<WatchHandover> const read = read_back(c.environment);
        // A handover that is not read ends the case here, because there are no restarts or user
        // start to compare.
        ASSERT_EQ(read.has_value(), c.watched) << shown;
        if (!read)
            continue;
        EXPECT_EQ(read->restarts, c.restarts) << shown;
        EXPECT_EQ(read->user_start_ms, c.user_start) << shown;
    }
}

}
}
