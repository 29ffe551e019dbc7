/*
 * Checks read_request, which turns one line of JSON text into a Request, a variant with one
 * alternative per tag, and request_value, which turns a Request back into a json::Value. A request
 * is either an object whose "type" member names the alternative among its fields, or an array
 * whose first element is the tag and whose rest are the fields in declared order. The tests pin
 * exact error texts for bad text, tags, fields and array forms, the defaults of optional fields,
 * the depth limit, and that every tag reads back after being written.
 */
#include "core/model/request.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

// Reads text and returns alternative T; a failed read or a different alternative records a test
// failure and returns a default T, so the caller's own checks still run instead of touching an
// error or a wrong alternative.
template<typename T>
T read_as(std::string_view text)
{
    auto r = read_request(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error());
    if (!r.ok())
        return T {};
    // request_tag names the alternative actually read, for the failure message.
    EXPECT_TRUE(std::holds_alternative<T>(*r)) << text << " read as " << request_tag(*r);
    return std::holds_alternative<T>(*r) ? std::get<T>(*r) : T {};
}

// One request text with the exact error read_request must give for it.
struct ErrorCase {
    std::string text;
    std::string error;
};

class RequestError : public ::testing::TestWithParam<ErrorCase> { };

// Whole error texts are compared, variant lists included, so adding, renaming or reordering a tag
// changes every unknown-variant case. Tag errors sit at the end of the tag or of whatever stood in
// its place: "bogus" ends at column 25, a missing type is found at the closing brace or bracket,
// and "5", "null" or a string are refused once the whole value is read.
TEST_P(RequestError, GivesTheReaderText)
{
    auto const& c = GetParam();
    auto r = read_request(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
}

// Errors found while the text itself is read carry a position; the field readers' don't.
INSTANTIATE_TEST_SUITE_P(Whole, RequestError,
    ::testing::Values(
        ErrorCase { "", "EOF while parsing a value at line 1 column 0" },
        ErrorCase { "  ", "EOF while parsing a value at line 1 column 2" },
        ErrorCase { R"("status")", "invalid type: string \"status\", expected internally tagged enum Request at line 1 column 8" },
        ErrorCase { "5", "invalid type: integer `5`, expected internally tagged enum Request at line 1 column 1" },
        ErrorCase { "null", "invalid type: null, expected internally tagged enum Request at line 1 column 4" },
        ErrorCase { "-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum Request at line 1 column 4" },
        ErrorCase { "x", "expected value at line 1 column 1" },
        ErrorCase { R"({"since":1})", "missing field `type` at line 1 column 11" },
        ErrorCase { R"({"since":1 } )", "missing field `type` at line 1 column 12" },
        ErrorCase { "[]", "missing field `type` at line 1 column 2" },
        ErrorCase { R"({"type":"Status","since":1})",
            "unknown variant `Status`, expected one of `status`, `report`, `open`, `end`, `startAway`, `endAway`, `add`, "
            "`remove`, `setLevel`, `setPrefs`, `setup`, `addSite`, `removeSite`, `cancelSiteRemove`, `lock`, `unlock`, "
            "`addWindow`, `removeWindow`, `cancelRemove`, `apps`, `sync` at line 1 column 16" },
        ErrorCase { R"({"since":1,"type":"bogus")",
            "unknown variant `bogus`, expected one of `status`, `report`, `open`, `end`, `startAway`, `endAway`, `add`, "
            "`remove`, `setLevel`, `setPrefs`, `setup`, `addSite`, `removeSite`, `cancelSiteRemove`, `lock`, `unlock`, "
            "`addWindow`, `removeWindow`, `cancelRemove`, `apps`, `sync` at line 1 column 25" },
        ErrorCase { R"(["nope",1])",
            "unknown variant `nope`, expected one of `status`, `report`, `open`, `end`, `startAway`, `endAway`, `add`, "
            "`remove`, `setLevel`, `setPrefs`, `setup`, `addSite`, `removeSite`, `cancelSiteRemove`, `lock`, `unlock`, "
            "`addWindow`, `removeWindow`, `cancelRemove`, `apps`, `sync` at line 1 column 7" },
        ErrorCase { R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9" },
        ErrorCase { R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12" },
        ErrorCase { R"({"type":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 8" },
        ErrorCase { R"({"type": {}})", "invalid type: map, expected variant identifier at line 1 column 9" },
        ErrorCase { R"({"type":"status","type":"status","since":1})", "duplicate field `type` at line 1 column 23" },
        ErrorCase { R"({"type":"status","since":1} x)", "trailing characters at line 1 column 29" },
        ErrorCase { R"({"type":"status","since":1,})", "trailing comma at line 1 column 28" },
        ErrorCase { R"({"type":"status","x":{"a":}})", "expected value at line 1 column 27" },
        ErrorCase { R"({"type":"status","since":1)", "EOF while parsing an object at line 1 column 26" },
        // The missing field is found before the trailing characters.
        ErrorCase { R"({"type":"status"} x)", "missing field `since`" }),
    dorv::test::NamedBy<&ErrorCase::error>());

// Numbers are checked against the field's width: a negative value for an unsigned field is an
// invalid value, a fraction an invalid type, and 18446744073709551616 has already become a Float,
// so it is described as floating point; 4294967296, one past the u32 maximum, is refused for pids.
// null reads as absent in optional fields such as frontPid, path or sites, but defaulted or
// required ones like visiblePids, workMin and since refuse it. Records may come as objects or
// arrays; too short an array names the struct and its element count, too long one the count
// expected.
INSTANTIATE_TEST_SUITE_P(Fields, RequestError,
    ::testing::Values(
        ErrorCase { R"({"type":"status"})", "missing field `since`" },
        ErrorCase { R"({"type":"status","since":1,"since":2})", "duplicate field `since`" },
        ErrorCase { R"({"type":"status","since":-1})", "invalid value: integer `-1`, expected u64" },
        ErrorCase { R"({"type":"status","since":1.0})", "invalid type: floating point `1.0`, expected u64" },
        ErrorCase { R"({"type":"status","since":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64" },
        ErrorCase { R"({"type":"status","since":"5"})", "invalid type: string \"5\", expected u64" },
        ErrorCase { R"({"type":"status","since":null})", "invalid type: null, expected u64" },
        ErrorCase { R"({"type":"report","idleMs":0,"visiblePids":null})", "invalid type: null, expected a sequence" },
        ErrorCase { R"({"type":"report","idleMs":0,"visiblePids":[1,-2]})", "invalid value: integer `-2`, expected u32" },
        ErrorCase { R"({"type":"report","idleMs":0,"frontPid":4294967296})", "invalid value: integer `4294967296`, expected u32" },
        ErrorCase { R"({"type":"report","frontPid":1})", "missing field `idleMs`" },
        ErrorCase { R"({"type":"open","app":"x","minutes":2.5,"pocket":false})", "invalid type: floating point `2.5`, expected u64" },
        ErrorCase { R"({"type":"open","app":"x","pocket":0})", "invalid type: integer `0`, expected a boolean" },
        ErrorCase { R"({"type":"open","pocket":true})", "missing field `app`" },
        ErrorCase { R"({"type":"end","app":7})", "invalid type: integer `7`, expected a string" },
        ErrorCase { R"({"type":"lock","until":5,"key":null})", "invalid type: null, expected struct LockAsk" },
        ErrorCase { R"({"type":"lock","until":5,"key":"text"})", "invalid type: string \"text\", expected struct LockAsk" },
        ErrorCase { R"({"type":"lock","until":5,"key":{"length":-1}})", "invalid value: integer `-1`, expected usize" },
        ErrorCase { R"({"type":"lock","until":5,"key":{"kind":"a","kind":"b"}})", "duplicate field `kind`" },
        ErrorCase { R"({"type":"lock","until":5,"key":["text",50,"p","x"]})", "invalid length 4, expected 3 elements in sequence" },
        ErrorCase { R"({"type":"removeWindow","index":-1})", "invalid value: integer `-1`, expected usize" },
        ErrorCase { R"({"type":"sync","bankDeltaMs":9223372036854775808,"pocketDeltaMs":0,"day":"d"})",
            "invalid value: integer `9223372036854775808`, expected i64" },
        ErrorCase { R"({"type":"sync","bankDeltaMs":0.5,"pocketDeltaMs":0,"day":"d"})", "invalid type: floating point `0.5`, expected i64" },
        ErrorCase { R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"d","sites":5})", "invalid type: integer `5`, expected struct SiteSync" },
        ErrorCase { R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"d","sites":{"first":1}})", "invalid type: integer `1`, expected a boolean" },
        ErrorCase { R"({"type":"sync","bankDeltaMs":0,"day":"d"})", "missing field `pocketDeltaMs`" },
        // Records and enumerations inside requests.
        ErrorCase { R"({"type":"add","list":"Work","app":{"name":"a","exes":[]}})", "unknown variant `Work`, expected `sealed` or `work`" },
        ErrorCase { R"({"type":"add","list":{"work":1},"app":{"name":"a","exes":[]}})", "invalid type: integer `1`, expected unit" },
        ErrorCase { R"({"type":"add","list":{"work":null,"sealed":null},"app":{"name":"a","exes":[]}})", "invalid value: map, expected map with a single key" },
        ErrorCase { R"({"type":"add","list":{},"app":{"name":"a","exes":[]}})", "invalid value: map, expected map with a single key" },
        ErrorCase { R"({"type":"add","list":1,"app":{"name":"a","exes":[]}})", "invalid type: integer `1`, expected string or map" },
        ErrorCase { R"({"type":"add","list":"work","app":"a"})", "invalid type: string \"a\", expected struct AppRule" },
        ErrorCase { R"({"type":"add","list":"work","app":{"name":"a"}})", "missing field `exes`" },
        ErrorCase { R"({"type":"add","list":"work","app":{"name":"a","exes":"a.exe"}})", "invalid type: string \"a.exe\", expected a sequence" },
        ErrorCase { R"({"type":"add","list":"work","app":{"name":"a","exes":[],"path":3}})", "invalid type: integer `3`, expected a string" },
        ErrorCase { R"({"type":"add","list":"work","app":["a"]})", "invalid length 1, expected struct AppRule with 3 elements" },
        ErrorCase { R"({"type":"add","list":"work","app":["a",[],null,1]})", "invalid length 4, expected 3 elements in sequence" },
        ErrorCase { R"({"type":"setLevel","level":"strict"})", "unknown variant `strict`, expected one of `gentle`, `firm`, `locked`" },
        ErrorCase { R"({"type":"setPrefs","prefs":{"sealStyle":"Card"}})", "unknown variant `Card`, expected `full` or `card`" },
        ErrorCase { R"({"type":"setPrefs","prefs":{"timerCorner":"top"}})",
            "unknown variant `top`, expected one of `topRight`, `topLeft`, `bottomRight`, `bottomLeft`" },
        ErrorCase { R"({"type":"setPrefs","prefs":{"workMin":null}})", "invalid type: null, expected u64" },
        ErrorCase { R"({"type":"setPrefs","prefs":null})", "invalid type: null, expected struct Prefs" },
        ErrorCase { R"({"type":"setPrefs","prefs":[1,2,3,4,5,"full",true,"topRight",true,0]})", "invalid length 10, expected 9 elements in sequence" },
        ErrorCase { R"({"type":"setup","level":"firm"})", "missing field `prefs`" },
        ErrorCase { R"({"type":"setup","level":"firm","prefs":{},"sealed":[{"name":"a"}]})", "missing field `exes`" },
        ErrorCase { R"({"type":"addWindow","window":{"days":256,"fromMin":0,"toMin":1}})", "invalid value: integer `256`, expected u8" },
        ErrorCase { R"({"type":"addWindow","window":{"days":1,"fromMin":65536,"toMin":1}})", "invalid value: integer `65536`, expected u16" },
        ErrorCase { R"({"type":"addWindow","window":{"days":1,"fromMin":0}})", "missing field `toMin`" },
        ErrorCase { R"({"type":"addWindow","window":{"fromMin":0}})", "missing field `days`" },
        ErrorCase { R"({"type":"addWindow","window":{"days":1,"days":2,"fromMin":0,"toMin":1}})", "duplicate field `days`" },
        // A bad value met before the repeated key wins.
        ErrorCase { R"({"type":"addWindow","window":{"fromMin":-1,"days":1,"days":2}})", "invalid value: integer `-1`, expected u16" },
        ErrorCase { R"({"type":"addWindow","window":[127,0]})", "invalid length 2, expected struct Window with 3 elements" },
        ErrorCase { R"({"type":"addWindow","window":[127,0,1,2]})", "invalid length 4, expected 3 elements in sequence" },
        ErrorCase { R"({"type":"addWindow","window":true})", "invalid type: boolean `true`, expected struct Window" }),
    dorv::test::NamedBy<&ErrorCase::error>());

// Trailing fields that may be absent can be left off, as ["report",null,5] shows, but a missing
// required one is an invalid length naming the variant and its full field count, and an extra
// element names that count as expected. Field errors here carry no position, while a non-string
// tag and a cut text do.
INSTANTIATE_TEST_SUITE_P(ArrayForm, RequestError,
    ::testing::Values(
        ErrorCase { R"(["status"])", "invalid length 0, expected struct variant Request::Status with 1 element" },
        ErrorCase { R"(["status",5,6])", "invalid length 2, expected 1 element in sequence" },
        ErrorCase { R"(["apps",1])", "invalid length 1, expected 0 elements in sequence" },
        ErrorCase { R"(["report",5])", "invalid length 1, expected struct variant Request::Report with 3 elements" },
        ErrorCase { R"(["report",null,5,[],1])", "invalid length 4, expected 3 elements in sequence" },
        ErrorCase { R"(["open","x"])", "invalid length 1, expected struct variant Request::Open with 3 elements" },
        ErrorCase { R"(["open","x",null])", "invalid length 2, expected struct variant Request::Open with 3 elements" },
        ErrorCase { R"(["end"])", "invalid length 0, expected struct variant Request::End with 1 element" },
        ErrorCase { R"(["startAway"])", "invalid length 0, expected struct variant Request::StartAway with 1 element" },
        ErrorCase { R"(["endAway"])", "invalid length 0, expected struct variant Request::EndAway with 1 element" },
        ErrorCase { R"(["add","work"])", "invalid length 1, expected struct variant Request::Add with 2 elements" },
        ErrorCase { R"(["remove","work"])", "invalid length 1, expected struct variant Request::Remove with 3 elements" },
        ErrorCase { R"(["setLevel"])", "invalid length 0, expected struct variant Request::SetLevel with 2 elements" },
        ErrorCase { R"(["setPrefs"])", "invalid length 0, expected struct variant Request::SetPrefs with 2 elements" },
        ErrorCase { R"(["setup","firm"])", "invalid length 1, expected struct variant Request::Setup with 6 elements" },
        ErrorCase { R"(["addSite","work"])", "invalid length 1, expected struct variant Request::AddSite with 2 elements" },
        ErrorCase { R"(["removeSite","work"])", "invalid length 1, expected struct variant Request::RemoveSite with 3 elements" },
        ErrorCase { R"(["cancelSiteRemove"])", "invalid length 0, expected struct variant Request::CancelSiteRemove with 1 element" },
        ErrorCase { R"(["lock"])", "invalid length 0, expected struct variant Request::Lock with 2 elements" },
        ErrorCase { R"(["unlock","a","b","c"])", "invalid length 3, expected 2 elements in sequence" },
        ErrorCase { R"(["addWindow"])", "invalid length 0, expected struct variant Request::AddWindow with 1 element" },
        ErrorCase { R"(["removeWindow"])", "invalid length 0, expected struct variant Request::RemoveWindow with 2 elements" },
        ErrorCase { R"(["cancelRemove"])", "invalid length 0, expected struct variant Request::CancelRemove with 1 element" },
        ErrorCase { R"(["sync",1,2])", "invalid length 2, expected struct variant Request::Sync with 4 elements" },
        ErrorCase { R"(["status",-5])", "invalid value: integer `-5`, expected u64" },
        ErrorCase { R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2" },
        ErrorCase { R"(["status",5)", "EOF while parsing a list at line 1 column 11" }),
    dorv::test::NamedBy<&ErrorCase::error>());

TEST(Request, TagMayStandAnywhere)
{
    EXPECT_EQ(read_as<request::Status>(R"({"since":7,"type":"status"})").since, 7u);
    EXPECT_EQ(read_as<request::Status>(R"({"type":"st\u0061tus","since":7})").since, 7u);
}

// Unknown keys are skipped even when repeated or holding nested values, but their text must still
// parse; any of the four white-space bytes may surround the object.
TEST(Request, UnknownKeysAreSkippedButMustBeValidJson)
{
    EXPECT_EQ(read_as<request::Status>(R"({"type":"status","x":{"a":[1,{"b":null}]},"x":2,"since":3})").since, 3u);
    EXPECT_TRUE(read_as<request::Status>(R"( {"type":"status","since":3} )"  "\t\r\n").since == 3u);
}

// Apps has no fields, so keys that would be wrong anywhere else, a string since and a key type2,
// are passed over; its array form is the tag alone.
TEST(Request, AppsIgnoresEveryOtherKey)
{
    read_as<request::Apps>(R"({"type":"apps","since":"x","type2":[1]})");
    read_as<request::Apps>(R"(["apps"])");
}

// An absent frontPid and an explicit null both give nullopt, visiblePids defaults to empty, and
// the largest u32 is accepted. Open's minutes and Lock's key default when absent; the key skips
// unknown members such as other, and its array form is kind, length, password. Sync's deltas span
// all of i64, and sites keeps three states: absent or null give nullopt, while `{}` gives a
// default SiteSync.
TEST(Request, OptionalAndDefaultedFields)
{
    auto report = read_as<request::Report>(R"({"type":"report","idleMs":5})");
    EXPECT_EQ(report.front_pid, std::nullopt);
    EXPECT_TRUE(report.visible_pids.empty());
    EXPECT_EQ(read_as<request::Report>(R"({"type":"report","idleMs":5,"frontPid":null})").front_pid, std::nullopt);
    auto full = read_as<request::Report>(R"({"type":"report","idleMs":5,"frontPid":4294967295,"visiblePids":[1,2]})");
    EXPECT_EQ(full.front_pid, 4294967295u);
    EXPECT_EQ(full.visible_pids, (std::vector<u32> { 1, 2 }));

    auto open = read_as<request::Open>(R"({"type":"open","app":"Game","pocket":true})");
    EXPECT_EQ(open.app, "Game");
    EXPECT_EQ(open.minutes, std::nullopt);
    EXPECT_TRUE(open.pocket);

    auto lock = read_as<request::Lock>(R"({"type":"lock","until":100})");
    EXPECT_EQ(lock.until, 100u);
    EXPECT_EQ(lock.key, LockAsk {});
    auto text_lock = read_as<request::Lock>(R"({"type":"lock","until":1,"key":{"kind":"text","length":null,"other":1}})");
    EXPECT_EQ(text_lock.key.kind, "text");
    EXPECT_EQ(text_lock.key.length, std::nullopt);
    EXPECT_EQ(read_as<request::Lock>(R"({"type":"lock","until":1,"key":["password",null,"pw"]})").key.password, "pw");

    auto sync = read_as<request::Sync>(R"({"type":"sync","bankDeltaMs":-60000,"pocketDeltaMs":9223372036854775807,"day":"2024-05-01"})");
    EXPECT_EQ(sync.bank_delta_ms, -60000);
    EXPECT_EQ(sync.pocket_delta_ms, 9223372036854775807);
    EXPECT_EQ(sync.sites, std::nullopt);
    EXPECT_EQ(read_as<request::Sync>(R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"","sites":null})").sites, std::nullopt);
    EXPECT_EQ(read_as<request::Sync>(R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"","sites":{}})").sites, SiteSync {});
    auto sites = read_as<request::Sync>(R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":"","sites":{"sealed":["a.com"],"at":5,"first":true}})").sites;
    ASSERT_TRUE(sites.has_value());
    EXPECT_EQ(sites->sealed, std::vector<std::string> { "a.com" });
    EXPECT_EQ(sites->at, 5u);
    EXPECT_TRUE(sites->first);

    auto unlock = read_as<request::Unlock>(R"({"type":"unlock"})");
    EXPECT_EQ(unlock.text, std::nullopt);
    EXPECT_EQ(unlock.password, std::nullopt);
}

// AppRule skips unknown members like icon and treats a null path as absent; its array form is
// name, exes, path. Prefs fills missing fields with defaults, whether given as an object or as a
// short array whose elements go to the fields in declared order, unseal_wait_min first.
// Enumerations read from a bare name or a map with one key, with null or `{}` under it. Window's
// array form is days, fromMin, toMin, and its values are taken as given, fromMin 5000 above toMin
// 5 included. Setup's absent lists come out empty.
TEST(Request, RecordsAndEnumerations)
{
    auto add = read_as<request::Add>(R"({"type":"add","list":{"work":{}},"app":{"name":"Editor","exes":["Ed.exe"],"path":null,"icon":1}})");
    EXPECT_EQ(add.list, List::Work);
    EXPECT_EQ(add.app, (AppRule { "Editor", { "Ed.exe" }, std::nullopt }));
    EXPECT_EQ(read_as<request::Add>(R"({"type":"add","list":{"sealed":null},"app":["G",["g.exe"],"C:\\g.exe"]})").app.path, "C:\\g.exe");

    auto prefs = read_as<request::SetPrefs>(R"({"type":"setPrefs","prefs":{"workMin":30}})").prefs;
    Prefs expected;
    expected.work_min = 30;
    EXPECT_EQ(prefs, expected);
    EXPECT_EQ(read_as<request::SetPrefs>(R"({"type":"setPrefs","prefs":{}})").prefs, Prefs {});
    auto short_array = read_as<request::SetPrefs>(R"({"type":"setPrefs","prefs":[15]})").prefs;
    EXPECT_EQ(short_array.unseal_wait_min, 15u);
    EXPECT_EQ(short_array.cap_min, 120u);
    auto styled = read_as<request::SetPrefs>(R"({"type":"setPrefs","prefs":{"sealStyle":"card","timerCorner":"bottomLeft","timer":false},"sentence":"s"})");
    EXPECT_EQ(styled.prefs.seal_style, SealStyle::Card);
    EXPECT_EQ(styled.prefs.timer_corner, TimerCorner::BottomLeft);
    EXPECT_FALSE(styled.prefs.timer);
    EXPECT_EQ(styled.sentence, "s");

    EXPECT_EQ(read_as<request::AddWindow>(R"({"type":"addWindow","window":[127,0,1439]})").window, (Window { 127, 0, 1439 }));
    EXPECT_EQ(read_as<request::AddWindow>(R"({"type":"addWindow","window":{"toMin":5,"fromMin":5000,"days":0}})").window, (Window { 0, 5000, 5 }));
    EXPECT_EQ(read_as<request::SetLevel>(R"({"type":"setLevel","level":"gentle"})").level, Level::Gentle);
    // A request's enumeration in the single-key form may hold anything under its key; the
    // state file's may hold only null.
    EXPECT_EQ(read_as<request::SetLevel>(R"({"type":"setLevel","level":{"locked":{}}})").level, Level::Locked);

    auto setup = read_as<request::Setup>(R"({"type":"setup","level":"locked","prefs":{},"work":[{"name":"W","exes":["w.exe"]}],"sealedSites":["x.com"]})");
    EXPECT_EQ(setup.level, Level::Locked);
    EXPECT_TRUE(setup.sealed.empty());
    ASSERT_EQ(setup.work.size(), 1u);
    EXPECT_EQ(setup.sealed_sites, std::vector<std::string> { "x.com" });
}

// The array form keeps the same defaults: an omitted trailing optional field, such as Remove's
// sentence, Lock's key or Sync's sites, reads as absent, and Unlock takes none, one or both of its
// fields.
TEST(Request, ArrayForm)
{
    EXPECT_EQ(read_as<request::Status>(R"(["status",5])").since, 5u);
    auto report = read_as<request::Report>(R"(["report",null,5])");
    EXPECT_EQ(report.front_pid, std::nullopt);
    EXPECT_EQ(report.idle_ms, 5u);
    EXPECT_EQ(read_as<request::Open>(R"(["open","g",10,false])").minutes, 10u);
    EXPECT_EQ(read_as<request::Remove>(R"(["remove","work","W"])").sentence, std::nullopt);
    EXPECT_EQ(read_as<request::Lock>(R"(["lock",9])").key, LockAsk {});
    EXPECT_EQ(read_as<request::Unlock>(R"(["unlock"])").text, std::nullopt);
    EXPECT_EQ(read_as<request::Unlock>(R"(["unlock","t"])").text, "t");
    EXPECT_EQ(read_as<request::Sync>(R"(["sync",-1,2,"d"])").sites, std::nullopt);
    EXPECT_EQ(read_as<request::Setup>(R"(["setup","firm",{}])").level, Level::Firm);
}

// The lines follow the order of Request's alternatives, so index() must equal each line's
// position, and the tag request_tag reports must appear quoted in its line.
TEST(Request, EveryTagReadsBack)
{
    char const* lines[] = {
        R"({"type":"status","since":0})",
        R"({"type":"report","idleMs":0})",
        R"({"type":"open","app":"a","pocket":false})",
        R"({"type":"end","app":"a"})",
        R"({"type":"startAway","minutes":5})",
        R"({"type":"endAway","worked":true})",
        R"({"type":"add","list":"sealed","app":{"name":"a","exes":[]}})",
        R"({"type":"remove","list":"sealed","app":"a"})",
        R"({"type":"setLevel","level":"firm"})",
        R"({"type":"setPrefs","prefs":{}})",
        R"({"type":"setup","level":"firm","prefs":{}})",
        R"({"type":"addSite","list":"work","site":"a.com"})",
        R"({"type":"removeSite","list":"work","site":"a.com"})",
        R"({"type":"cancelSiteRemove","site":"a.com"})",
        R"({"type":"lock","until":1})",
        R"({"type":"unlock"})",
        R"({"type":"addWindow","window":{"days":1,"fromMin":0,"toMin":60}})",
        R"({"type":"removeWindow","index":0})",
        R"({"type":"cancelRemove","app":"a"})",
        R"({"type":"apps"})",
        R"({"type":"sync","bankDeltaMs":0,"pocketDeltaMs":0,"day":""})",
    };
    std::size_t index = 0;
    for (char const* line : lines) {
        auto r = read_request(line);
        ASSERT_TRUE(r.ok()) << line << ": " << r.error();
        EXPECT_EQ(r->index(), index) << line;
        // The quotes make the match cover the whole tag, so a line read as "remove" would not be
        // found inside "removeSite".
        std::string tag = std::string("\"") + std::string(request_tag(*r)) + "\"";
        EXPECT_NE(std::string(line).find(tag), std::string::npos) << line;
        // As a client writes it, it reads back the same.
        std::string const written = json::write_compact(request_value(*r));
        auto back = read_request(written);
        ASSERT_TRUE(back.ok()) << written << ": " << back.error();
        EXPECT_TRUE(*back == *r) << written;
        ++index;
    }
}

// The requests the tray app sends, as it sends them: every key the guard reads them by, none
// left out, keys in byte order.
TEST(Request, WrittenAsClientsSendThem)
{
    // request_value writes every field of the variant: an absent optional one as null, as frontPid
    // and sentence show, and an empty list as `[]`, while the nested AppRule leaves its absent
    // path out. write_compact sorts the keys, so type lands after app, idleMs or since.
    struct Case {
        Request request;
        char const* text;
    } const cases[] = {
        { request::Status { 17 }, R"({"since":17,"type":"status"})" },
        { request::Report { 4242u, 1830, { 4242u, 1312u } }, R"({"frontPid":4242,"idleMs":1830,"type":"report","visiblePids":[4242,1312]})" },
        { request::Report { std::nullopt, 0, {} }, R"({"frontPid":null,"idleMs":0,"type":"report","visiblePids":[]})" },
        { request::Add { List::Work, AppRule { "E", { "e.exe" }, std::nullopt } }, R"({"app":{"exes":["e.exe"],"name":"E"},"list":"work","type":"add"})" },
        { request::Remove { List::Sealed, "G", std::nullopt }, R"({"app":"G","list":"sealed","sentence":null,"type":"remove"})" },
        { request::Apps {}, R"({"type":"apps"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json::write_compact(request_value(c.request)), c.text) << c.text;
}

// The request object is one level itself, so 126 arrays inside it parse and 127 reach the same
// 128-level limit as the bare reader. Column 158 is the 31 bytes before the first bracket plus 127
// brackets: the error stands on the last one opened.
TEST(Request, DepthLimitCountsTheRequestItself)
{
    auto with_nested = [](int levels) {
        return R"({"type":"status","since":1,"x":)" + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') + "}";
    };
    EXPECT_TRUE(read_request(with_nested(126)).ok());
    auto deep = read_request(with_nested(127));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 158");
}


// Every cut of a good request is refused with a positioned error (the cut is found while the
// text is read), and every single-byte change gives a request or an error, never a crash.
TEST(Request, CutsAndChangesNeverSlipThrough)
{
    std::string const line = R"({"type":"setup","level":{"firm":{}},"prefs":[10,5,25,120,1,"card"],"sealed":[{"name":"G\u00e9","exes":["g.exe"],"path":null}],"sealedSites":["a.com"]})";
    ASSERT_TRUE(read_request(line).ok());
    // Every proper prefix, the empty one included, must fail with a positioned error, which shows
    // the cut is met while the text is parsed, before any field reader sees it.
    for (std::size_t n = 0; n < line.size(); ++n) {
        auto r = read_request(std::string_view(line).substr(0, n));
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << n << ": " << r.error();
    }
    // Replacements cover NUL, every structural byte, bytes that start or continue numbers, a
    // letter, a space and two non-ASCII bytes; a changed line may still read, and a failure only
    // has to carry some text.
    char const replacements[] = { '\0', '"', '\\', '{', '}', '[', ']', ',', ':', '-', '1', 'e', '.', 'x', ' ', '\x80', '\xff' };
    for (std::size_t i = 0; i < line.size(); ++i) {
        for (char c : replacements) {
            std::string changed = line;
            changed[i] = c;
            auto r = read_request(changed);
            if (!r.ok()) {
                EXPECT_FALSE(r.error().empty());
            }
        }
    }
}

}
}
