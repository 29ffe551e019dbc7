/*
 * Tests the state file format through write_saved and read_saved. The writer must give a fixed
 * pretty-printed document for the default state, a set layout for records, and the same bytes
 * again after a read-back. The reader must fill missing keys with defaults, accept records as
 * objects in any key order or as positional arrays, and reject a whole file for any single fault.
 * busy_state and test::large_saved supply filled states. The round-trip checks compare both the
 * Saved read back and the text written from it.
 */
#include "core/model/saved.h"

#include "core/json/json.h"
#include "tests/support/case_names.h"
#include "tests/support/large_state.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

// The exact text write_saved gives for a default Saved: two-space indentation, keys in a fixed
// order, empty maps and arrays as {} and [], and absent optionals as null.
// DefaultStateIsTheFixedDocument compares against it byte for byte, so any change to a default, a
// key name or the layout must be made here as well.
constexpr char k_default_text[] = R"({
  "bank": {
    "bankMs": 0,
    "pocketUsedMs": 0,
    "opensToday": {},
    "day": "",
    "workMsToday": 0,
    "playMsToday": 0,
    "earnedMsToday": 0,
    "triesToday": {},
    "awayMsToday": 0,
    "history": []
  },
  "sealed": [],
  "work": [],
  "visits": [],
  "removals": [],
  "browsersSealed": false,
  "lastWorkApp": null,
  "level": "firm",
  "lockUntil": null,
  "prefs": {
    "unsealWaitMin": 10,
    "emergencyMin": 5,
    "workMin": 25,
    "capMin": 120,
    "warnMin": 1,
    "sealStyle": "full",
    "timer": true,
    "timerCorner": "topRight",
    "notify": true
  },
  "setupDone": false,
  "todayLog": [],
  "lockKey": {
    "kind": "time"
  },
  "schedule": [],
  "sealedSites": [],
  "workSites": [],
  "siteRemovals": [],
  "sitesAt": 0,
  "away": null
})";

// A state with every kind of record, optional values both present and absent.
Saved busy_state()
{
    // Each field is set away from its default, so a writer or reader that drops or swaps a field
    // fails the round trip.
    Saved s;
    s.bank.bank_ms = 1800000;
    s.bank.pocket_used_ms = 60000;
    // "Another" holds the largest 32-bit count, which CountMaps shows is the reader's limit. It
    // also sorts before "Game" in byte order, which RecordLayout checks.
    s.bank.opens_today = { { "Game", 2 }, { "Another", 4294967295u } };
    s.bank.day = "2024-05-01";
    s.bank.work_ms_today = 3600000;
    s.bank.play_ms_today = 900000;
    s.bank.earned_ms_today = 1440000;
    s.bank.tries_today = { { "Game", 3 } };
    s.bank.away_ms_today = 5;
    s.bank.history.push_back(DayLog { "2024-04-30", 1, 2, 3, { { "Game", 1 } }, 4, 5, {} });
    // A default DayLog checks that an entry with nothing in it survives the round trip.
    s.bank.history.push_back(DayLog {});
    // This rule has a path and the next has none, so RecordLayout can see that an absent path key
    // is left out entirely.
    s.sealed.push_back(AppRule { "Game", { "game.exe", "game-launcher.exe" }, std::string("C:\\Games\\game.exe") });
    s.work.push_back(AppRule { "Editor", { "editor.exe" }, std::nullopt });
    s.visits.push_back(Visit { "Game", false, 1800000u, 60000, true, 1714550000000 });
    // This visit has no limit, which RecordLayout expects to find written as "limitMs": null.
    s.visits.push_back(Visit { "Other", true, std::nullopt, 0, false, 0 });
    s.removals.push_back(Removal { "Game", 1714560000000 });
    s.browsers_sealed = true;
    s.last_work_app = "Editor";
    s.level = Level::Locked;
    // The largest 64-bit unsigned value, which RecordLayout expects written out in full.
    s.lock_until = 18446744073709551615u;
    s.prefs.seal_style = SealStyle::Card;
    s.prefs.timer_corner = TimerCorner::BottomLeft;
    s.prefs.notify = false;
    s.setup_done = true;
    s.today_log.push_back(Stretch { 1, 2, List::Work, "Editor" });
    // RecordLayout expects salt to follow kind directly for a password key, so the empty text
    // field does not appear between them.
    s.lock_key = LockKey { LockKind::Password, "", "c2FsdA", std::string(64, 'a'), 0 };
    s.schedule.push_back(Window { 127, 1320, 420 });
    s.sealed_sites = { "video.example" };
    s.work_sites = { "docs.example", "mail.example" };
    s.site_removals.push_back(Removal { "video.example", 7 });
    s.sites_at = 99;
    s.away = Away { 10, 30, 600000 };
    return s;
}

TEST(SavedWriter, DefaultStateIsTheFixedDocument)
{
    std::string text = write_saved(Saved {});
    // 787 is the length of k_default_text. The size check gives a short message before the full
    // comparison.
    EXPECT_EQ(text.size(), 787u);
    EXPECT_EQ(text, k_default_text);
    // Reading the fixed document must give back the default state, so the reader and writer agree
    // on every default.
    auto back = read_saved(k_default_text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, Saved {});
}

TEST(SavedWriter, RoundTripIsByteIdentical)
{
    Saved s = busy_state();
    std::string text = write_saved(s);
    auto back = read_saved(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
    // Writing the read-back state must give the same bytes, so the output is stable and not merely
    // readable.
    EXPECT_EQ(write_saved(*back), text);
}

TEST(SavedWriter, RecordLayout)
{
    std::string text = write_saved(busy_state());
    EXPECT_NE(text.find("  \"sealed\": [\n    {\n      \"name\": \"Game\",\n      \"exes\": [\n        \"game.exe\",\n        \"game-launcher.exe\"\n      ],\n"
                        "      \"path\": \"C:\\\\Games\\\\game.exe\"\n    }\n  ],"),
        std::string::npos)
        << text;
    // An absent path is left out; an absent limit is null.
    EXPECT_NE(text.find("\"name\": \"Editor\",\n      \"exes\": [\n        \"editor.exe\"\n      ]\n    }"), std::string::npos);
    // This line comes from the second visit, whose limit is nullopt.
    EXPECT_NE(text.find("\"limitMs\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"lockKey\": {\n    \"kind\": \"password\",\n    \"salt\": \"c2FsdA\",\n    \"hash\": \""), std::string::npos);
    EXPECT_NE(text.find("\"lockUntil\": 18446744073709551615,"), std::string::npos);
    // Count maps in byte order: upper case first.
    EXPECT_LT(text.find("\"Another\": 4294967295"), text.find("\"Game\": 2"));
    // The document ends at its closing brace, with no trailing newline.
    EXPECT_EQ(text.back(), '}');
}

TEST(SavedWriter, EscapesNames)
{
    Saved s;
    // The name holds a quote, the control character 0x1f, two bytes of UTF-8 and a slash.
    s.last_work_app = std::string("a\"b\x1f") + "\xc3\xa9/";
    std::string text = write_saved(s);
    EXPECT_NE(text.find("\"lastWorkApp\": \"a\\\"b\\u001f\xc3\xa9/\","), std::string::npos) << text;
    EXPECT_EQ(read_saved(text)->last_work_app, s.last_work_app);
}

TEST(SavedReader, MissingKeysTakeDefaults)
{
    // An empty object, unknown keys with any nested values, and an empty top-level array all read
    // as the default state.
    EXPECT_EQ(*read_saved("{}"), Saved {});
    EXPECT_EQ(*read_saved(R"({"other":[1,{"a":null}],"more":{"x":[]}})"), Saved {});
    EXPECT_EQ(*read_saved("[]"), Saved {});

    Saved locked;
    locked.level = Level::Locked;
    EXPECT_EQ(*read_saved(R"({"level":"locked"})"), locked);
    // An enumeration may also be an object with one key naming the value, mapped to null.
    EXPECT_EQ(*read_saved(R"({"level":{"locked":null}})"), locked);

    // A null lockUntil reads the same as an absent one.
    EXPECT_EQ(*read_saved(R"({"lockUntil":null})"), Saved {});
    EXPECT_EQ(read_saved(R"({"lockUntil":5})")->lock_until, 5u);

    // Defaults also apply field by field inside nested records: bankMs is 7, day stays empty and
    // capMin keeps 120.
    auto partial = read_saved(R"({"bank":{"bankMs":7},"prefs":{"workMin":30}})");
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(partial->bank.bank_ms, 7u);
    EXPECT_EQ(partial->bank.day, "");
    EXPECT_EQ(partial->prefs.work_min, 30u);
    EXPECT_EQ(partial->prefs.cap_min, 120u);

    // All four JSON whitespace characters are allowed around the value.
    EXPECT_EQ(read_saved(" \r\n\t{} \n\r\t")->level, Level::Firm);
}

TEST(SavedReader, RecordsInAnyOrderAndForm)
{
    // Keys come out of order, an unknown "extra" is ignored, and sealed, schedule and away records
    // appear as positional arrays in field order.
    auto s = read_saved(R"({"visits":[{"seenAt":3,"warned":false,"playedMs":2,"pocket":true,"app":"G","extra":1}],
        "lockKey":{"boot":17,"kind":"restart"},
        "sealed":[["G",["g.exe"]]],
        "schedule":[[1,2,3]],
        "away":{"countedMs":1,"minutes":2,"from":3}})");
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_EQ(s->visits.size(), 1u);
    // limitMs is absent from the object, so it reads as nullopt.
    EXPECT_EQ(s->visits[0], (Visit { "G", true, std::nullopt, 2, false, 3 }));
    EXPECT_EQ(s->lock_key.kind, LockKind::Restart);
    EXPECT_EQ(s->lock_key.boot, 17u);
    EXPECT_EQ(s->sealed[0], (AppRule { "G", { "g.exe" }, std::nullopt }));
    EXPECT_EQ(s->schedule[0], (Window { 1, 2, 3 }));
    // Away's field order is from, minutes, countedMs, so from 3, minutes 2, countedMs 1 compare
    // equal to Away {3, 2, 1}.
    EXPECT_EQ(s->away, (Away { 3, 2, 1 }));

    // Keys the chosen kind does not use are ignored, even with the wrong type: salt 1 for a text
    // key, and text 5 for a time key.
    EXPECT_EQ(read_saved(R"({"lockKey":{"text":"abc","kind":"text","salt":1}})")->lock_key.text, "abc");
    EXPECT_EQ(read_saved(R"({"lockKey":{"kind":"time","text":5}})")->lock_key, LockKey {});
    // A lock key may also be positional, with kind first and then text.
    EXPECT_EQ(read_saved(R"({"lockKey":["text","abc"]})")->lock_key.text, "abc");
}

TEST(SavedReader, CountMaps)
{
    // Inside a count map a repeated key is allowed and the last value wins (G becomes 4). Records
    // reject repeated keys, as SavedRejects shows.
    auto s = read_saved(R"({"bank":{"opensToday":{"G":1,"G":4,"H":4294967295}}})");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->bank.opens_today, (CountMap { { "G", 4 }, { "H", 4294967295u } }));
    // One past the largest 32-bit value is rejected, so counts are 32 bits wide.
    EXPECT_FALSE(read_saved(R"({"bank":{"opensToday":{"G":4294967296}}})").ok());
    // A count map must be an object, even when empty.
    EXPECT_FALSE(read_saved(R"({"bank":{"triesToday":[]}})").ok());
}

TEST(SavedReader, U64Limits)
{
    EXPECT_EQ(read_saved(R"({"sitesAt":18446744073709551615})")->sites_at, 18446744073709551615u);
    // One past the largest 64-bit value fails the read instead of wrapping.
    EXPECT_FALSE(read_saved(R"({"sitesAt":18446744073709551616})").ok());
}

// Each parameter is a whole file that read_saved must refuse.
class SavedRejects : public ::testing::TestWithParam<std::string> { };

TEST_P(SavedRejects, WholeFile)
{
    EXPECT_FALSE(read_saved(GetParam()).ok()) << GetParam();
}

// The cases cover stray text around the value, bad bytes or raw control characters in strings, and
// repeated keys at any depth. They also cover null where a value is required, numbers that are
// negative (even -0), fractional, exponent-form or too wide, misspelt enumerations, missing
// required record fields, and malformed lock keys.
INSTANTIATE_TEST_SUITE_P(SavedReader, SavedRejects,
    ::testing::Values(
        // Form of the text.
        std::string(""), std::string("{} x"), std::string("\xef\xbb\xbf{}"), std::string("null"), std::string("5"),
        std::string("{\"lastWorkApp\":\"\xff\"}"), std::string("{\"lastWorkApp\":\"a\x01\"}"),
        // Keys.
        std::string(R"({"level":"firm","level":"firm"})"), std::string(R"({"bank":{"day":"a","day":"a"}})"),
        std::string(R"({"bank":{"history":[{"workMs":1,"workMs":1}]}})"),
        // null only where optional.
        std::string(R"({"bank":null})"), std::string(R"({"sealed":null})"), std::string(R"({"level":null})"),
        std::string(R"({"prefs":{"workMin":null}})"), std::string(R"({"visits":[{"app":"G","pocket":true,"playedMs":null,"warned":false,"seenAt":0}]})"),
        // Types and widths.
        std::string(R"({"sitesAt":-1})"), std::string(R"({"sitesAt":1.0})"), std::string(R"({"sitesAt":1e2})"), std::string(R"({"sitesAt":-0})"),
        std::string(R"({"sitesAt":"1"})"), std::string(R"({"browsersSealed":0})"), std::string(R"({"schedule":[{"days":256,"fromMin":0,"toMin":0}]})"),
        std::string(R"({"sealedSites":[1]})"), std::string(R"({"bank":5})"),
        // Enumerations: the state file allows only null under the single key.
        std::string(R"({"level":{"locked":{}}})"), std::string(R"({"level":"Locked"})"), std::string(R"({"prefs":{"sealStyle":"Card"}})"),
        std::string(R"({"todayLog":[{"from":1,"to":2,"list":"play","app":"a"}]})"),
        std::string(R"({"todayLog":[{"from":1,"to":2,"list":"Work","app":"a"}]})"), std::string(R"({"prefs":{"timerCorner":{"topLeft":{}}}})"),
        // Required keys of records.
        std::string(R"({"visits":[{"app":"G","pocket":true,"playedMs":0,"seenAt":0}]})"), std::string(R"({"removals":[{"app":"G"}]})"),
        std::string(R"({"sealed":[{"name":"G"}]})"), std::string(R"({"away":{"from":1,"minutes":2}})"),
        // Lock keys.
        std::string(R"({"lockKey":{"kind":"keep"}})"), std::string(R"({"lockKey":{}})"), std::string(R"({"lockKey":{"kind":"text"}})"),
        std::string(R"({"lockKey":{"kind":"time","kind":"time"}})"), std::string(R"({"lockKey":{"kind":"password","salt":"s"}})"),
        std::string(R"({"lockKey":{"kind":"restart","boot":1,"boot":1}})"), std::string(R"({"lockKey":null})")),
    dorv::test::NamedBy<>());

TEST(SavedReader, ShortArrayCountsTheValuesGiven)
{
    // `limitMs` may be left off, but `playedMs` after it may not: the count is of the two
    // values given, not of the position where the reader stopped.
    EXPECT_EQ(read_saved(R"({"visits":[["G",true]]})").error(), "invalid length 2, expected struct Visit with 6 elements");
    // Giving limitMs as null makes three values, still short of six, and the error counts three.
    EXPECT_EQ(read_saved(R"({"visits":[["G",true,null]]})").error(), "invalid length 3, expected struct Visit with 6 elements");
    // With all six values given, the positional visit reads.
    EXPECT_EQ(read_saved(R"({"visits":[["G",true,null,1,false,2]]})")->visits[0], (Visit { "G", true, std::nullopt, 1, false, 2 }));

    struct Case {
        char const* text;
        char const* error;
    } const cases[] = {
        { R"({"away":[1,2]})", "invalid length 2, expected struct Away with 3 elements" },
        { R"({"removals":[["a"]]})", "invalid length 1, expected struct Removal with 2 elements" },
        { R"({"todayLog":[[1,2,"work"]]})", "invalid length 3, expected struct Stretch with 4 elements" },
    };
    // Each positional record reports its own struct name and full field count when short.
    for (auto const& c : cases)
        EXPECT_EQ(read_saved(c.text).error(), c.error) << c.text;
}

// The away period is null or a record in either form; the enumerations read by their names.
TEST(SavedReader, AwayAndEnumerations)
{
    EXPECT_EQ(read_saved(R"({"away":null})")->away, std::nullopt);
    EXPECT_EQ(read_saved(R"({"away":[1,2,3]})")->away, (Away { 1, 2, 3 }));
    EXPECT_EQ(read_saved(R"({"away":{"minutes":2,"countedMs":3,"from":1}})")->away, (Away { 1, 2, 3 }));
    EXPECT_EQ(read_saved(R"({"prefs":{"timerCorner":"bottomLeft"}})")->prefs.timer_corner, TimerCorner::BottomLeft);
    EXPECT_EQ(read_saved(R"({"prefs":{"sealStyle":{"card":null}}})")->prefs.seal_style, SealStyle::Card);
    // A positional todayLog entry is from, to, list and app, with the list named in lower case.
    EXPECT_EQ(read_saved(R"({"todayLog":[[1,2,"work","a"]]})")->today_log, (std::vector<Stretch> { { 1, 2, List::Work, "a" } }));
}

TEST(SavedReader, AllOrNothing)
{
    // A fault late in the file fails the read even though everything before it was good.
    auto r = read_saved(R"({"level":"locked","bank":{"bankMs":5},"away":{"from":1}})");
    // The away record lacks minutes and countedMs, so the read fails instead of returning the
    // earlier good fields.
    EXPECT_FALSE(r.ok());
}

TEST(SavedReader, ReadsWhatTheWriterWroteAfterReordering)
{
    // The keys are reordered, and the history entry gives only a tries map, with "b" before "A".
    auto s = read_saved(R"({"away":null,"lockKey":{"hash":"h","salt":"s","kind":"password"},"level":"gentle","bank":{"history":[{"tries":{"b":1,"A":2}}]}})");
    ASSERT_TRUE(s.ok()) << s.error();
    std::string text = write_saved(*s);
    EXPECT_EQ(write_saved(*read_saved(text)), text);
    // Rewriting sorts the map by byte, so "A" comes before "b".
    EXPECT_NE(text.find("\"tries\": {\n          \"A\": 2,\n          \"b\": 1\n        }"), std::string::npos) << text;
}

// The largest state a user can build, written as it always has been: its size and fingerprint
// are those of the writer's output before it was made faster, so a change to any byte shows.
// Read back and written again, it gives the same bytes.
TEST(SavedWriter, LargestStateKeepsItsBytes)
{
    Saved const saved = test::large_saved();
    std::string const text = write_saved(saved);
    EXPECT_EQ(text.size(), 3628484u);
    // test::text_fingerprint catches any byte change that keeps the size the same.
    EXPECT_EQ(test::text_fingerprint(text), 12848235530106253431u);
    auto read = read_saved(text);
    ASSERT_TRUE(read.ok()) << read.error();
    // EXPECT_TRUE with == keeps gtest from printing multi-megabyte values on failure, as EXPECT_EQ
    // would.
    EXPECT_TRUE(*read == saved);
    EXPECT_TRUE(write_saved(*read) == text);
    // Into the memory of an earlier text, larger or too small, whatever it held: the same bytes.
    EXPECT_TRUE(write_saved(saved, std::string(5000000, 'x')) == text);
    // A short string that already holds text and has little capacity must be replaced and grown to
    // the full output.
    std::string small = "left over";
    small.reserve(64);
    EXPECT_TRUE(write_saved(saved, std::move(small)) == text);
}

}
}
