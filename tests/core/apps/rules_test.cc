/*
 * Checks how programs are picked out by their executable names. A rule's exe names are stored
 * lowered, and a process name matches one either exactly once lowered or as that exe's stem
 * followed by a dot and more text ending in ".exe". The single-rule matcher, the index built from
 * a rule list and classify_exe are each held to one plain reference, which lowers the whole name
 * first, on fixed and on random names. Further tests cover which rules may be sealed, the sentence
 * each refusal gives, and how adding a rule changes or keeps the engine's saved work, sealed and
 * removal lists.
 */
#include "core/apps/rules.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace dorv {
namespace {

TEST(AppRule, LowerCasesExesOnly)
{
    // Only the exe names are lowered, and lowering goes beyond ASCII: the two-byte capital becomes
    // its small letter. The display name is kept as given and no path is set.
    AppRule r = app_rule("Steam", { "Steam.EXE", "\xC3\x84.EXE" });
    EXPECT_EQ(r.name, "Steam");
    EXPECT_EQ(r.exes, (std::vector<std::string> { "steam.exe", "\xC3\xA4.exe" }));
    EXPECT_FALSE(r.path);
}

TEST(RuleMatchesExe, ExactAndHelperForms)
{
    struct Case {
        std::vector<std::string> exes;
        char const* process;
        bool matches;
    };
    // The process name is lowered but the stored exes are compared as they are. The helper form
    // needs the stem, a dot, then anything ending in ".exe": "steam..exe" has an empty middle, and
    // the stem of ".exe" is empty, so "..exe" matches it while "x.exe" doesn't.
    Case const cases[] = {
        { { "code.exe" }, "code.exe", true },
        { { "code.exe" }, "CODE.EXE", true },
        { { "Code.exe" }, "code.exe", false }, // stored exes are used as they are
        { { "Code.exe" }, "Code.exe", false },
        { { "whatsapp.exe" }, "WhatsApp.Root.exe", true },
        { { "whatsapp.exe" }, "whatsapp.exe.bak", false },
        { { "whatsapp.exe" }, "whatsappx.exe", false },
        { { "steam.exe" }, "steamwebhelper.exe", false },
        { { "steam.exe" }, "steam..exe", true },
        { { "a.exe" }, ".exe", false },
        { { ".exe" }, "x.exe", false },      // stem is empty; "x" is not "."
        { { ".exe" }, "..exe", true },
        { { "game" }, "game.x", false },     // rule exe without ".exe" matches only exactly
        { { "game" }, "GAME", true },
        { { "a.exe", "b.exe" }, "b.tool.exe", true },
        { {}, "x.exe", false },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(rule_matches_exe(c.exes, c.process), c.matches)
            << (c.exes.empty() ? "(none)" : c.exes.front()) << " vs " << c.process;
    }
}

// Matching as the rule reads: the whole name lowered, then compared. Matching itself lowers no
// more of a long name than a rule's exe names can reach; the answers must be the same.
bool matches_plainly(std::vector<std::string> const& exes, std::string_view exe)
{
    // Lowers the whole process name before comparing, so this reference never depends on how much
    // of the name the matcher lowers.
    std::string const n = to_lower_full(exe);
    for (std::string const& e : exes) {
        if (e == n)
            return true;
        // The helper form needs both names to end in ".exe"; the length checks keep ends_with and
        // substr within the strings.
        bool const both_exe = e.size() >= 4 && n.size() >= 4 && e.ends_with(".exe") && n.ends_with(".exe");
        // For "whatsapp.exe" against "whatsapp.root.exe", the stem "whatsapp" is 8 bytes, the name
        // starts with it, and byte 8 is '.', so it matches.
        if (both_exe && n.size() > e.size() && n.starts_with(e.substr(0, e.size() - 4)) && n[e.size() - 4] == '.')
            return true;
    }
    return false;
}

TEST(RuleMatchesExe, LongNamesMatchAsTheWholeNameWould)
{
    // Runs of 200000 dots or letters put whatever follows a rule's stem far away from it, so a
    // matcher that lowers only part of the name must still reach the same answer.
    std::string const dots(200000, '.');
    std::string const xs(200000, 'x');
    std::string const kelvin = "\xE2\x84\xAA";       // lowers to "k": three bytes to one
    std::string const dotted_i = "\xC4\xB0";          // lowers to "i" and a combining dot
    std::string const sigma = "\xCE\xA3";             // lowers to a final sigma at a word's end
    std::string const continuation(100003, '\x80');   // not UTF-8: passes through as it is
    struct Case {
        std::vector<std::string> exes;
        std::string process;
        bool matches;
    };
    // Three Kelvin signs take 9 bytes and lower to "kkk". "İ" lowers to "i" plus a combining dot,
    // so only the rule holding that dot matches. Capital sigma lowers to final sigma unless a
    // cased letter follows, and the dots in between are skipped as case-ignorable, so "9" leaves
    // it final and "X" does not.
    Case const cases[] = {
        { { "game.exe" }, "GAME." + xs + ".EXE", true },
        { { "game.exe" }, "game" + xs + ".exe", false },
        { { "game.exe" }, "game." + xs + ".exe.bak", false },
        { { ".exe" }, dots + "exe", true },
        { { "game.exe" }, dots + "game.exe", false },
        { { "kkk.exe" }, kelvin + kelvin + kelvin + "." + xs + ".exe", true },
        { { "ix.exe" }, dotted_i + "x." + xs + ".exe", false },
        { { "i\xCC\x87x.exe" }, dotted_i + "X." + xs + ".EXE", true },
        // A sigma at the end of the part a rule reaches lowers by what comes long after it.
        { { "a\xCF\x82.exe" }, "A" + sigma + dots + "9.exe", true },
        { { "a\xCF\x82.exe" }, "A" + sigma + dots + "X.exe", false },
        { { "a\xCF\x83.exe" }, "A" + sigma + dots + "X.exe", true },
        { { "\x80\x80.exe" }, "\x80\x80." + continuation + ".exe", true },
        { { "\xC3\xA4.exe" }, "\xC3\x84." + continuation + "\xC3.exe", true },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(rule_matches_exe(c.exes, c.process), c.matches) << c.exes.front() << " vs a name of " << c.process.size();
        // Each case is checked three ways: by the single-rule matcher, by an index built from one
        // rule, and by the reference, which guards the table itself.
        std::string scratch;
        std::vector<u32> found;
        find_rules(build_exe_index({ app_rule("R", c.exes) }), c.process, found, scratch);
        EXPECT_EQ(!found.empty(), c.matches) << "by the index: " << c.exes.front() << " vs a name of " << c.process.size();
        EXPECT_EQ(matches_plainly(c.exes, c.process), c.matches) << "the case itself is wrong: " << c.exes.front();
    }
}

// Names and rules made of the pieces where lowering and cutting a name can go wrong, checked
// against the whole name lowered: by the rule, by the index and as the front program.
TEST(RuleMatchesExe, AnyNameMatchesAsTheWholeNameWould)
{
    // The pieces mix cases with the ".exe" letters, and include sigmas, the dotted capital I, the
    // Kelvin sign, a lone continuation byte, a lone lead byte, a four-byte character, and the
    // case-ignorable apostrophe and dot, which affect the final-sigma rule.
    std::vector<std::string> const pieces = { "a", "A", ".", "E", "X", "e", "x", ".exe", ".EXE", "\xCE\xA3",
        "\xCF\x82", "\xC4\xB0", "\xE2\x84\xAA", "\x80", "\xCE", "\xC3\x84", "\xF0\x90\x90\x80", "9", "'" };
    // A fixed seed makes every run go through the same 3000 rounds, so a failing round can be
    // replayed.
    std::mt19937 random(37);
    // text(most) joins between 0 and most − 1 pieces, so most must not be zero.
    auto text = [&](std::size_t most) {
        std::string out;
        for (std::size_t n = random() % most; n > 0; --n)
            out += pieces[random() % pieces.size()];
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> exes;
        for (std::size_t n = 1 + random() % 3; n > 0; --n)
            exes.push_back(to_lower_full(text(4)) + ".exe");
        std::string process = text(random() % 2 ? 8 : 120);
        if (random() % 2) // often a rule's own stem, continued
            process = exes[random() % exes.size()].substr(0, exes.front().size() - 4) + "." + process;
        // Two rounds in three end the name with ".exe" in either case, so the helper form is often
        // in play.
        if (random() % 3)
            process += random() % 2 ? ".exe" : ".EXE";
        bool const expected = matches_plainly(exes, process);
        ASSERT_EQ(rule_matches_exe(exes, process), expected) << exes.front() << " vs " << process;
        std::vector<AppRule> const rules = { app_rule("R", exes) };
        std::string scratch;
        std::vector<u32> found;
        find_rules(build_exe_index(rules), process, found, scratch);
        ASSERT_EQ(!found.empty(), expected) << exes.front() << " vs " << process;
        // A fresh engine with the rules in the work list must classify the name exactly as the
        // reference matches it.
        Engine engine = new_engine(Saved {});
        engine.saved.work = rules;
        ASSERT_EQ(classify_exe(engine, process).has_value(), expected) << exes.front() << " vs " << process;
    }
}

// Whether a name ends in ".exe" once lowered is read from its last bytes as they are: no other
// character lowers to text ending in one of those letters.
TEST(RuleMatchesExe, OnlyTheirOwnLettersLowerToTheSuffixLetters)
{
    // Every code point above ASCII except the surrogates, which UTF-8 cannot carry, is lowered on
    // its own, and the last byte of the result must never be '.', 'e' or 'x'.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string one;
        append_utf8(one, cp);
        std::string const lower = to_lower_full(one);
        char const last = lower.back();
        ASSERT_TRUE(last != '.' && last != 'e' && last != 'x') << std::hex << static_cast<unsigned>(cp);
    }
}

// What closing a program follows: a process that runs that program as a rule would match it,
// never another.
TEST(RunsProgram, MatchesAsARuleOfTheClosedProgramsNameWould)
{
    struct Case {
        char const* program;
        char const* exe;
        bool runs;
    };
    // The program name is lowered as well here, so "Game.exe" finds "GAME.EXE". The helper form
    // runs one way only, and a name without ".exe" matches only exactly.
    Case const cases[] = {
        { "game.exe", "game.exe", true },
        { "Game.exe", "GAME.EXE", true },
        { "game.exe", "game.helper.exe", true },
        { "\xC3\x84pp.exe", "\xC3\xA4PP.EXE", true }, // "Äpp.exe" and "äPP.EXE"
        { "game.helper.exe", "game.exe", false },
        { "game.exe", "gamer.exe", false },
        { "game.exe", "game", false },
        { "game", "game", true },
        { "game", "game.x.exe", false },
        { "game.exe", "firefox", false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(runs_program(c.program, c.exe), c.runs) << c.program << " vs " << c.exe;
}

// The index must find exactly the rules that matching one rule at a time finds.
TEST(ExeIndex, FindsWhatMatchingEachRuleFinds)
{
    // Rules include a duplicate exe, an empty exe list, a name without the suffix, and stems that
    // overlap: "a.b.exe" matches both "Dotted" and, by the helper form, "Also A". Results are
    // positions in this list.
    std::vector<AppRule> const rules = {
        app_rule("Code", { "code.exe" }),
        app_rule("Chat", { "whatsapp.exe", "whatsapp.helper.exe" }),
        app_rule("Steam", { "steam.exe" }),
        app_rule("Bare", { ".exe" }),
        app_rule("NoSuffix", { "game" }),
        app_rule("Dotted", { "a.b.exe" }),
        app_rule("Also A", { "a.exe" }),
        app_rule("Twice", { "code.exe", "code.exe" }),
        app_rule("Umlaut", { "\xC3\x84pp.exe" }),      // "Äpp.exe", kept as "äpp.exe"
        app_rule("Dotted I", { "i\xCC\x87x.exe" }),    // what "İX.EXE" lowers to
        app_rule("Empty", {}),
    };
    char const* const processes[] = {
        "code.exe", "CODE.EXE", "Code.Helper.exe", "codex.exe", "code.exe.bak",
        "WhatsApp.Root.exe", "whatsapp.helper.exe", "WHATSAPP.HELPER.GPU.EXE",
        "steam..exe", "steamwebhelper.exe", "..exe", ".exe", "x.exe", "game", "GAME", "game.x",
        "a.b.exe", "a.b.c.exe", "A.B.EXE", "a.bc.exe", "a.exe", "\xC3\x84PP.Renderer.EXE",
        "\xC4\xB0X.EXE", "\xC4\xB0X.tool.exe", "", ".", "e", "xe", "exe", "a..exe",
    };
    ExeIndex const index = build_exe_index(rules);
    for (char const* process : processes) {
        std::vector<u32> expected;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (rule_matches_exe(rules[i].exes, process))
                expected.push_back(static_cast<u32>(i));
        }
        std::string scratch;
        // The 99 already in found shows that find_rules appends. Expected is built in list order
        // with each rule once, so the index must give rules in order and list "Twice" only once.
        std::vector<u32> found { 99 }; // appended to, never cleared
        find_rules(index, process, found, scratch);
        expected.insert(expected.begin(), 99);
        EXPECT_EQ(found, expected) << process;
    }
}

TEST(ExeIndex, NoticesAnyChangeOfTheList)
{
    // The index is built once and then compared with edited copies of the list: a changed exe, a
    // different order, one rule fewer or one more.
    std::vector<AppRule> rules = { app_rule("A", { "a.exe" }), app_rule("B", { "b.exe", "c.exe" }) };
    ExeIndex const index = build_exe_index(rules);
    EXPECT_TRUE(exe_index_matches(index, rules));
    auto changed = [&](auto edit) {
        std::vector<AppRule> other = rules;
        edit(other);
        return !exe_index_matches(index, other);
    };
    EXPECT_TRUE(changed([](auto& r) { r[1].exes[1] = "d.exe"; }));
    EXPECT_TRUE(changed([](auto& r) { std::swap(r[0], r[1]); }));
    EXPECT_TRUE(changed([](auto& r) { r.pop_back(); }));
    EXPECT_TRUE(changed([](auto& r) { r.push_back(app_rule("C", {})); }));
    EXPECT_FALSE(changed([](auto& r) { r[0].name = "Renamed"; })) << "names are not indexed";
}

TEST(BrowserRules, SixInOrder)
{
    // Each of the six browser rules must itself pass the sealing checks.
    auto rules = browser_rules();
    ASSERT_EQ(rules.size(), 6u);
    EXPECT_EQ(rules[0], app_rule("Firefox", { "firefox.exe" }));
    EXPECT_EQ(rules[5], app_rule("Tor Browser", { "tor.exe" }));
    for (auto const& r : rules)
        EXPECT_TRUE(validate_sealable(r).ok()) << r.name;
}

TEST(ValidateSealable, FirstFailingCheckDecides)
{
    struct Case {
        std::string name;
        std::vector<std::string> exes;
        char const* sentence; // nullptr: accepted
    };
    // The name counts as blank even when it holds a no-break space or a tab. An upper-case exe,
    // "exe" with no dot, or a path is refused, but ".exe" is accepted. In the "Two" cases the
    // sentence names explorer.exe whether or not it comes first.
    Case const cases[] = {
        { "Game", { "game.exe" }, nullptr },
        { "   ", { "game.exe" }, "Pick a program." },
        { "\xC2\xA0\t", { "game.exe" }, "Pick a program." },
        { "Game", {}, "Pick a program." },
        { "Game", { "FOO.EXE" }, "FOO.EXE isn't a program file name." },
        { "Game", { "exe" }, "exe isn't a program file name." },
        { "Game", { ".exe" }, nullptr },
        { "Game", { "c:\\games\\x.exe" }, "c:\\games\\x.exe isn't a program file name." },
        { "Game", { "games/x.exe" }, "games/x.exe isn't a program file name." },
        { "Me", { "dorv-guard.exe" }, "Dorv can't seal itself." },
        { "Chrome", { "chrome.exe" }, "Chrome and Edge are covered by the Dorv extension: seal sites there instead." },
        { "Edge", { "msedge.exe" }, "Chrome and Edge are covered by the Dorv extension: seal sites there instead." },
        { "Task", { "taskmgr.exe" }, "taskmgr.exe is part of Windows, so Dorv leaves it alone." },
        { "Two", { "x.exe", "explorer.exe" }, "explorer.exe is part of Windows, so Dorv leaves it alone." },
        { "Two", { "explorer.exe", "FOO.EXE" }, "explorer.exe is part of Windows, so Dorv leaves it alone." },
        { "Hosts", { "svchost.exe.exe" }, nullptr },
    };
    for (Case const& c : cases) {
        // On success s.error() is streamed only if the check fails, which cannot happen then.
        AppRule r { c.name, c.exes, std::nullopt };
        Status s = validate_sealable(r);
        if (!c.sentence)
            EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
        else
            EXPECT_EQ(s.ok() ? "(accepted)" : s.error(), c.sentence) << c.name;
    }
}

TEST(IsSealableExe, RunningProcessNames)
{
    struct Case {
        std::string exe;
        bool sealable;
    };
    // 256 letters plus ".exe" makes 260 bytes and is accepted, while 261 is refused; the program's
    // own names and the extension's browsers are refused in any letter case.
    Case const cases[] = {
        { "game.exe", true },
        { "GAME.EXE", true }, // any letter case, as processes report it
        { "\xC3\x84rger.EXE", true },
        { "game.bin", false },
        { "", false },
        { "dorv.exe", false },
        { "Dorv-Guard.exe", false },
        { "chrome.exe", false },
        { "MSEDGE.EXE", false },
        { "Explorer.exe", false },
        { std::string(256, 'a') + ".exe", true }, // 260 characters, the most a rule holds
        { std::string(257, 'a') + ".exe", false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(is_sealable_exe(c.exe), c.sealable) << c.exe;
}

class AddAppRule : public testing::Test {
protected:
    // Each test starts with a new engine and empty saved state.
    Engine e = new_engine(Saved {});
};

TEST_F(AddAppRule, RefusalsChangeNothing)
{
    // The sealed rule is named "Valve", yet the refusal names the rule being added, because the
    // two share an exe.
    e.saved.sealed.push_back(app_rule("Valve", { "steam.exe" }));
    Saved const before = e.saved;

    // Each of the four refusals comes with its sentence, and afterwards the whole saved state must
    // equal what it was before.
    EXPECT_EQ(add_app_rule(e, List::Work, app_rule("Steam", { "steam.exe" })).error(), "Steam is sealed. Unseal it first.");
    EXPECT_EQ(add_app_rule(e, List::Work, app_rule("Chrome", { "chrome.exe" })).error(),
        "Chrome and Edge are covered by the Dorv extension: seal sites there instead.");
    EXPECT_EQ(add_app_rule(e, List::Work, app_rule("Task", { "taskmgr.exe" })).error(),
        "taskmgr.exe is part of Windows, so Dorv leaves it alone.");
    EXPECT_EQ(add_app_rule(e, List::Sealed, app_rule("", { "x.exe" })).error(), "Pick a program.");
    EXPECT_EQ(e.saved, before);
}

TEST_F(AddAppRule, WorkListKeepsTheStoredRule)
{
    // A second rule with the same exe, a new name and a path leaves the stored rule as it was and
    // adds nothing.
    ASSERT_TRUE(add_app_rule(e, List::Work, app_rule("Code", { "code.exe" })).ok());
    AppRule again = app_rule("Editor", { "code.exe" });
    again.path = "C:\\x\\code.exe";
    ASSERT_TRUE(add_app_rule(e, List::Work, again).ok());
    ASSERT_EQ(e.saved.work.size(), 1u);
    EXPECT_EQ(e.saved.work[0], app_rule("Code", { "code.exe" }));
}

TEST_F(AddAppRule, SealingAgainCancelsAQueuedUnsealAndKeepsTheOldRule)
{
    AppRule old = app_rule("Game", { "game.exe" });
    old.path = "C:\\Games\\game.exe";
    e.saved.sealed.push_back(old);
    // Removals are a name and a number; both entries for "Game" go and the other stays, while the
    // sealed rule keeps its old exes and path.
    e.saved.removals = { { "Game", 100 }, { "Other", 200 }, { "Game", 300 } };

    ASSERT_TRUE(add_app_rule(e, List::Sealed, app_rule("Game", { "new.exe" })).ok());
    EXPECT_EQ(e.saved.sealed, std::vector<AppRule> { old });
    EXPECT_EQ(e.saved.removals, (std::vector<Removal> { { "Other", 200 } }));
}

TEST_F(AddAppRule, SealingMovesEveryMatchingWorkRule)
{
    // "Chat" shares the new rule's exe and "Discord" shares its name; both leave the work list,
    // and only "Code" stays.
    e.saved.work = {
        app_rule("Chat", { "discord.exe" }),
        app_rule("Code", { "code.exe" }),
        app_rule("Discord", { "other.exe" }),
    };
    ASSERT_TRUE(add_app_rule(e, List::Sealed, app_rule("Discord", { "discord.exe" })).ok());
    EXPECT_EQ(e.saved.work, std::vector<AppRule> { app_rule("Code", { "code.exe" }) });
    EXPECT_EQ(e.saved.sealed, std::vector<AppRule> { app_rule("Discord", { "discord.exe" }) });
}

TEST(ClassifyExe, SealedWinsOverWork)
{
    Engine e = new_engine(Saved {});
    // both.exe appears in both lists and the work rule comes first, yet the sealed rule is the one
    // returned.
    e.saved.work = { app_rule("Both", { "both.exe" }), app_rule("Code", { "code.exe" }) };
    e.saved.sealed = { app_rule("Game", { "game.exe" }), app_rule("Both sealed", { "both.exe" }) };

    // "Both.Helper.EXE" matches by the helper form after lowering.
    auto both = classify_exe(e, "Both.Helper.EXE");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->list, List::Sealed);
    EXPECT_EQ(both->rule.name, "Both sealed");

    auto code = classify_exe(e, "code.exe");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->list, List::Work);
    EXPECT_FALSE(classify_exe(e, "notepad.exe"));
}

TEST(FindAppRule, ExactName)
{
    // Two rules share a name: the first in the list is returned, and names are compared
    // case-sensitively.
    std::vector<AppRule> rules = { app_rule("Game", { "a.exe" }), app_rule("Game", { "b.exe" }) };
    ASSERT_NE(find_app_rule(rules, "Game"), nullptr);
    EXPECT_EQ(find_app_rule(rules, "Game")->exes[0], "a.exe");
    EXPECT_EQ(find_app_rule(rules, "game"), nullptr);
}

}
}
