/*
 * Checks how model records reach JSON and come back. app_rule_to_value builds a json::Value, while
 * the write_* functions stream the same records straight into a json::Writer, some as whole values
 * and the list writers as named members of an object the caller has opened. A Writer with sorted
 * keys gives the byte-ordered texts pinned here; the default Writer keeps the order each writer
 * emits. The *_name functions and read_lock_kind fix the enumeration names used in both
 * directions.
 */
#include "core/model/records_json.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

// What an answer written with sorted keys holds of each record: keys in byte order, an absent
// path left out, the enumerations by their names.
TEST(RecordsAnswer, KeysComeOutSorted)
{
    // An absent path is left out entirely, not written as null, while an empty exes list is still
    // written as `[]`.
    EXPECT_EQ(json::write_compact(app_rule_to_value(AppRule { "G", { "g.exe" }, std::nullopt })), R"({"exes":["g.exe"],"name":"G"})");
    EXPECT_EQ(json::write_compact(app_rule_to_value(AppRule { "G", {}, std::string("/p") })), R"({"exes":[],"name":"G","path":"/p"})");

    Prefs card;
    card.seal_style = SealStyle::Card;
    card.timer_corner = TimerCorner::BottomRight;
    card.notify = false;
    // Each case writes through a plain function pointer, which the captureless lambdas convert to;
    // the list writers take a key and write a member, so those cases open and close the
    // surrounding object themselves.
    struct Case {
        char const* what;
        void (*write)(json::Writer&);
        char const* text;
    } const cases[] = {
        { "default settings", [](json::Writer& w) { write_prefs(w, Prefs {}); },
            R"({"capMin":120,"emergencyMin":5,"notify":true,"sealStyle":"full","timer":true,"timerCorner":"topRight","unsealWaitMin":10,"warnMin":1,"workMin":25})" },
        { "away", [](json::Writer& w) { write_away(w, Away { 1, 2, 3 }); }, R"({"countedMs":3,"from":1,"minutes":2})" },
        { "windows", [](json::Writer& w) { w.begin_object(); write_windows(w, "w", { { 3, 60, 120 } }); w.end_object(); },
            R"({"w":[{"days":3,"fromMin":60,"toMin":120}]})" },
        { "removals", [](json::Writer& w) { w.begin_object(); write_removals(w, "r", { { "G", 5 }, { "W", 18446744073709551615u } }); w.end_object(); },
            R"({"r":[{"app":"G","at":5},{"app":"W","at":18446744073709551615}]})" },
        { "stretches", [](json::Writer& w) { w.begin_object(); write_stretches(w, "s", { { 1, 2, List::Work, "E" }, { 3, 4, List::Sealed, "F" } }); w.end_object(); },
            R"({"s":[{"app":"E","from":1,"list":"work","to":2},{"app":"F","from":3,"list":"sealed","to":4}]})" },
        { "texts", [](json::Writer& w) { w.begin_object(); write_texts(w, "t", { "x.example", "y\\z" }); w.end_object(); },
            R"({"t":["x.example","y\\z"]})" },
    };
    // A fresh Writer each time keeps one case's text out of the next.
    for (auto const& c : cases) {
        json::Writer w(json::Writer::Layout::Compact, json::Writer::Keys::Sorted);
        c.write(w);
        EXPECT_EQ(w.text(), c.text) << c.what;
    }
    json::Writer w(json::Writer::Layout::Compact, json::Writer::Keys::Sorted);
    write_prefs(w, card);
    // Only the changed fields are searched for, since the rest keep their defaults; enumerations
    // go out by their camel-case names.
    EXPECT_NE(w.text().find(R"("notify":false,"sealStyle":"card","timer":true,"timerCorner":"bottomRight")"), std::string::npos) << w.text();

    EXPECT_EQ(list_name(List::Sealed), "sealed");
    EXPECT_EQ(level_name(Level::Gentle), "gentle");
    EXPECT_EQ(level_name(Level::Locked), "locked");
    EXPECT_EQ(lock_kind_name(LockKind::Restart), "restart");
}

// Rules written straight into an answer's text come out as their values do: keys in byte
// order, an absent path left out, what JSON escapes escaped.
TEST(RecordsAnswer, RulesWrittenStraightAsTheirValuesAre)
{
    // Backslashes in the path and quotes in the name make both routes escape the same bytes.
    AppRule const with_path { "G", { "g.exe", "h.exe" }, std::string("C:\\G\\g.exe") };
    AppRule const without_path { "W \"x\"", { "w.exe" }, std::nullopt };

    // One Writer mixes write_app_rule, which writes a bare object, with write_app_rules, which
    // writes a named array member; the expected text is built from Values by write_compact, which
    // sorts keys at every level.
    json::Writer w(json::Writer::Layout::Compact, json::Writer::Keys::Sorted);
    w.begin_array();
    write_app_rule(w, with_path);
    w.begin_object();
    write_app_rules(w, "a", { with_path, without_path });
    w.end_object();
    w.end_array();

    auto lists = json::Value::object();
    lists.set("a", json::Value::array({ app_rule_to_value(with_path), app_rule_to_value(without_path) }));
    EXPECT_EQ(w.text(), json::write_compact(json::Value::array({ app_rule_to_value(with_path), lists })));
}

// Only the exact lower-case name matches; any other string lists all four names, and a non-string
// is named by its describe text.
TEST(RecordsStateFile, LockKindsByTheirNames)
{
    EXPECT_EQ(*read_lock_kind(json::Value("password")), LockKind::Password);
    EXPECT_EQ(read_lock_kind(json::Value("Password")).error(), "unknown variant `Password`, expected one of `time`, `text`, `password`, `restart`");
    EXPECT_EQ(read_lock_kind(json::Value(5)).error(), "invalid type: integer `5`, expected variant identifier");
}

TEST(RecordsStateFile, WritersKeepDeclaredOrder)
{
    // The default Writer lays out indented text in the order the writers emit, so prefs come in
    // declared field order and an empty removals list still appears as `[]`.
    json::Writer w;
    w.begin_object();
    write_app_rules(w, "sealed", { AppRule { "G", { "g.exe" }, std::nullopt } });
    write_removals(w, "removals", {});
    w.key("prefs");
    write_prefs(w, Prefs {});
    w.end_object();
    EXPECT_EQ(w.take(),
        "{\n"
        "  \"sealed\": [\n"
        "    {\n"
        "      \"name\": \"G\",\n"
        "      \"exes\": [\n"
        "        \"g.exe\"\n"
        "      ]\n"
        "    }\n"
        "  ],\n"
        "  \"removals\": [],\n"
        "  \"prefs\": {\n"
        "    \"unsealWaitMin\": 10,\n"
        "    \"emergencyMin\": 5,\n"
        "    \"workMin\": 25,\n"
        "    \"capMin\": 120,\n"
        "    \"warnMin\": 1,\n"
        "    \"sealStyle\": \"full\",\n"
        "    \"timer\": true,\n"
        "    \"timerCorner\": \"topRight\",\n"
        "    \"notify\": true\n"
        "  }\n"
        "}");
}

}
}
