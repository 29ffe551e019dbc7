// The bounds on program rules: names no longer than a Windows path, a few file names per
// program, a few hundred programs per list, whatever way the rules arrive.

#include "core/apps/rules.h"
#include "core/engine/lists.h"
#include "core/engine/status.h"
#include "core/json/json.h"
#include "tests/core/engine/fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv::testing {
namespace {

// A rule of `n` distinct programs' worth: "Game <i>" with "game<i>.exe".
AppRule numbered(std::size_t i) { return app_rule("Game " + std::to_string(i), { "game" + std::to_string(i) + ".exe" }); }

// `chars` characters of text made of `unit` (one character, of any UTF-8 length).
std::string text_of(std::size_t chars, std::string const& unit)
{
    std::string out;
    for (std::size_t i = 0; i < chars; ++i)
        out += unit;
    return out;
}

TEST(RuleBounds, LongNamesPathsAndManyFileNamesAreRefusedWithTheirSentences)
{
    // chars - 4 letters plus the four characters of ".exe", so the file name is exactly chars
    // long.
    auto with_exe_stem = [](std::size_t chars) { return text_of(chars - 4, "g") + ".exe"; };
    struct Case {
        char const* what;
        AppRule rule;
        char const* refusal; // nullptr: accepted
    };
    // Limits count characters, not bytes: 260 two-byte characters pass and 261 four-byte ones
    // fail. Paths begin with the three characters C:\, so 257 more make 260. The empty-name case
    // shows that the missing name is reported before the file-name count.
    std::vector<Case> const cases {
        { "260-character name", AppRule { text_of(260, "n"), { "game.exe" }, std::nullopt }, nullptr },
        { "260 characters of two bytes each", AppRule { text_of(260, "\xC3\xA9"), { "game.exe" }, std::nullopt }, nullptr },
        { "261-character name", AppRule { text_of(261, "n"), { "game.exe" }, std::nullopt }, k_name_too_long },
        { "261 characters of four bytes each", AppRule { text_of(261, "\xF0\x9F\x8E\xAE"), { "game.exe" }, std::nullopt }, k_name_too_long },
        { "260-character file name", AppRule { "Game", { with_exe_stem(260) }, std::nullopt }, nullptr },
        { "261-character file name", AppRule { "Game", { "game.exe", with_exe_stem(261) }, std::nullopt }, k_exe_too_long },
        { "260-character path", AppRule { "Game", { "game.exe" }, "C:\\" + text_of(257, "p") }, nullptr },
        { "261-character path", AppRule { "Game", { "game.exe" }, "C:\\" + text_of(258, "p") }, k_path_too_long },
        { "10 file names", AppRule { "Game", std::vector<std::string>(10, "game.exe"), std::nullopt }, nullptr },
        { "11 file names", AppRule { "Game", std::vector<std::string>(11, "game.exe"), std::nullopt }, k_too_many_exes },
        { "an empty name still asks for a program", AppRule { "", std::vector<std::string>(11, "game.exe"), std::nullopt }, k_pick_a_program },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs on both lists in a fresh engine, and a refused rule must leave both lists
        // empty.
        for (List list : { List::Sealed, List::Work }) {
            Engine e = fresh_engine();
            Status s = add_app_rule(e, list, c.rule);
            if (c.refusal) {
                EXPECT_REFUSED(s, c.refusal);
                EXPECT_TRUE(e.saved.sealed.empty() && e.saved.work.empty());
            } else {
                EXPECT_TRUE(s.ok()) << s.error();
            }
        }
    }
}

TEST(RuleBounds, AFullListTakesNoNewProgramButStillTakesOnesItHolds)
{
    struct Case {
        List list;
        char const* refusal;
    };
    // Each list refuses a new program once it holds k_max_list_rules, with that list's own
    // sentence.
    for (Case const c : { Case { List::Sealed, k_sealed_list_full }, Case { List::Work, k_work_list_full } }) {
        SCOPED_TRACE(c.refusal);
        Engine e = fresh_engine();
        // numbered(i) gives each rule its own name and file, so none is folded into an earlier
        // one.
        for (std::size_t i = 0; i < k_max_list_rules; ++i)
            ASSERT_TRUE(add_app_rule(e, c.list, numbered(i)).ok()) << i;
        auto const& rules = c.list == List::Sealed ? e.saved.sealed : e.saved.work;
        EXPECT_REFUSED(add_app_rule(e, c.list, numbered(k_max_list_rules)), c.refusal);
        EXPECT_EQ(rules.size(), k_max_list_rules);
        // A program already on the list adds nothing and is no refusal.
        EXPECT_TRUE(add_app_rule(e, c.list, numbered(7)).ok());
        EXPECT_EQ(rules.size(), k_max_list_rules);
    }

    // A work program cannot move to a full sealed list: it stays where it was.
    Engine e = fresh_engine();
    for (std::size_t i = 0; i < k_max_list_rules; ++i)
        ASSERT_TRUE(add_app_rule(e, List::Sealed, numbered(i)).ok());
    ASSERT_TRUE(add_app_rule(e, List::Work, app_rule("Code", { "code.exe" })).ok());
    // Moving Code onto the full sealed list is refused, so it is not taken off the work list
    // either.
    EXPECT_REFUSED(add_app_rule(e, List::Sealed, app_rule("Code", { "code.exe" })), k_sealed_list_full);
    EXPECT_EQ(e.saved.work.size(), 1u);
}

TEST(RuleBounds, SetupKeepsTheFirstFiveHundredOfEachList)
{
    Engine e = fresh_engine();
    request::Setup req;
    // Work names start at 10000, so no work program shares a name with a sealed one.
    for (std::size_t i = 0; i < k_max_list_rules + 20; ++i) {
        req.sealed.push_back(numbered(i));
        req.work.push_back(numbered(10000 + i));
    }
    // The 20 extra rules on each list are dropped without a refusal, and the last one kept is
    // index 499.
    ASSERT_TRUE(setup_rule(e, req, k_now).ok());
    ASSERT_EQ(e.saved.sealed.size(), k_max_list_rules);
    ASSERT_EQ(e.saved.work.size(), k_max_list_rules);
    EXPECT_EQ(e.saved.sealed.back().name, "Game 499");
    EXPECT_EQ(e.saved.work.back().name, "Game 10499");
}

TEST(RuleBounds, FullListsOfTheLongestRulesKeepTheStatusAnswerFarBelowTheClientsCap)
{
    Engine e = fresh_engine();
    std::string const long_name = text_of(250, "n");
    // Fills both lists with k_max_list_rules rules each. Every name, file name and path is close
    // to 260 characters, and each rule carries k_max_rule_exes files. The four-digit tag, counting
    // up from 1000, keeps every rule distinct.
    for (std::size_t i = 0; i < 2 * k_max_list_rules; ++i) {
        std::string const tag = std::to_string(1000 + i); // 4 characters, so each text is 260
        std::vector<std::string> exes;
        for (std::size_t x = 0; x < k_max_rule_exes; ++x)
            exes.push_back(text_of(250, "g") + tag + std::to_string(x) + ".exe");
        AppRule rule = app_rule(long_name + tag + "xxxxxx", exes);
        rule.path = "C:\\" + text_of(253, "p") + tag;
        List const list = i < k_max_list_rules ? List::Sealed : List::Work;
        ASSERT_TRUE(add_app_rule(e, list, std::move(rule)).ok()) << i;
    }
    // The compact JSON of the status reply for these lists must stay under 4 << 20 bytes.
    std::size_t const reply_bytes = json::write_compact(status_reply(e, 0, k_now, 0)).size();
    EXPECT_LT(reply_bytes, std::size_t { 4 } << 20) << "a quarter of the tray app's 16 MiB cap";
}

}
}
