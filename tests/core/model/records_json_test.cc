#include "core/model/records_json.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

json::Value parsed(std::string_view text)
{
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

TEST(RecordsAnswer, KeysComeOutSorted)
{
    EXPECT_EQ(json::write_compact(app_rule_to_value(AppRule { "G", { "g.exe" }, std::nullopt })), R"({"exes":["g.exe"],"name":"G"})");
    EXPECT_EQ(json::write_compact(app_rule_to_value(AppRule { "G", {}, std::string("/p") })), R"({"exes":[],"name":"G","path":"/p"})");
    EXPECT_EQ(json::write_compact(prefs_to_value(Prefs {})),
        R"({"capMin":120,"emergencyMin":5,"notify":true,"sealStyle":"full","timer":true,"timerCorner":"topRight","unsealWaitMin":10,"warnMin":1,"workMin":25})");
    EXPECT_EQ(json::write_compact(window_to_value(Window { 3, 60, 120 })), R"({"days":3,"fromMin":60,"toMin":120})");
    EXPECT_EQ(json::write_compact(removal_to_value(Removal { "G", 5 })), R"({"app":"G","at":5})");
    EXPECT_EQ(json::write_compact(stretch_to_value(Stretch { 1, 2, List::Work, "E" })), R"({"app":"E","from":1,"list":"work","to":2})");
    EXPECT_EQ(json::write_compact(away_to_value(Away { 1, 2, 3 })), R"({"countedMs":3,"from":1,"minutes":2})");

    auto answer = json::Value::object();
    put_timer_corner(answer, TimerCorner::BottomRight);
    put_seal_style(answer, SealStyle::Card);
    put_level(answer, Level::Locked);
    put_list(answer, List::Sealed);
    put_level(answer, Level::Gentle);
    EXPECT_EQ(json::write_compact(answer), R"({"level":"gentle","list":"sealed","sealStyle":"card","timerCorner":"bottomRight"})");
}

// Records written straight into an answer's text come out as their values do: keys in byte
// order, an absent path left out.
TEST(RecordsAnswer, WrittenStraightAsTheirValuesAre)
{
    AppRule const with_path { "G", { "g.exe", "h.exe" }, std::string("C:\\G\\g.exe") };
    AppRule const without_path { "W \"x\"", { "w.exe" }, std::nullopt };
    Prefs prefs;
    prefs.seal_style = SealStyle::Card;
    prefs.timer_corner = TimerCorner::BottomLeft;
    prefs.notify = false;
    std::vector<Removal> const removals { { "G", 5 }, { "W", 18446744073709551615u } };
    std::vector<Stretch> const stretches { { 1, 2, List::Work, "E" }, { 3, 4, List::Sealed, "F" } };
    std::vector<Window> const windows { { 3, 60, 120 }, { 127, 1320, 420 } };

    json::Writer w(json::Writer::Layout::Compact, json::Writer::Keys::Sorted);
    w.begin_array();
    write_app_rule(w, with_path);
    write_app_rule(w, without_path);
    write_prefs(w, prefs);
    write_away(w, Away { 1, 2, 3 });
    w.begin_object();
    write_app_rules(w, "a", { with_path, without_path });
    write_removals(w, "r", removals);
    write_stretches(w, "s", stretches);
    write_texts(w, "t", { "x.example", "y\\z" });
    write_windows(w, "w", windows);
    w.end_object();
    w.end_array();

    auto list = [](auto const& items, auto to_value) {
        json::Array out;
        for (auto const& item : items)
            out.push_back(to_value(item));
        return json::Value::array(std::move(out));
    };
    auto lists = json::Value::object();
    lists.set("w", list(windows, window_to_value));
    lists.set("t", json::Value::array({ json::Value("x.example"), json::Value("y\\z") }));
    lists.set("s", list(stretches, stretch_to_value));
    lists.set("r", list(removals, removal_to_value));
    lists.set("a", json::Value::array({ app_rule_to_value(with_path), app_rule_to_value(without_path) }));
    json::Value const values = json::Value::array({ app_rule_to_value(with_path), app_rule_to_value(without_path),
        prefs_to_value(prefs), away_to_value(Away { 1, 2, 3 }), lists });
    EXPECT_EQ(w.text(), json::write_compact(values));
}

TEST(RecordsStateFile, EnumerationsAcceptOnlyNullUnderTheKey)
{
    EXPECT_EQ(*read_level(parsed(R"({"locked":null})")), Level::Locked);
    EXPECT_FALSE(read_level(parsed(R"({"locked":{}})")).ok());
    EXPECT_EQ(*level_from_request(parsed(R"({"locked":{}})")), Level::Locked);
    EXPECT_EQ(*read_timer_corner(parsed(R"("bottomLeft")")), TimerCorner::BottomLeft);
    EXPECT_EQ(*read_list(parsed(R"("work")")), List::Work);
    EXPECT_FALSE(read_list(parsed(R"("Work")")).ok());
}

TEST(RecordsStateFile, AwayIsNullOrARecord)
{
    EXPECT_EQ(*read_away(json::Value()), std::nullopt);
    EXPECT_EQ(*read_away(parsed("[1,2,3]")), (Away { 1, 2, 3 }));
    EXPECT_EQ(read_away(parsed("[1,2]")).error(), "invalid length 2, expected struct Away with 3 elements");
    EXPECT_EQ(read_removal(parsed("[\"a\"]")).error(), "invalid length 1, expected struct Removal with 2 elements");
    EXPECT_EQ(read_stretch(parsed("[1,2,\"work\"]")).error(), "invalid length 3, expected struct Stretch with 4 elements");
}

TEST(RecordsStateFile, WritersKeepDeclaredOrder)
{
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
