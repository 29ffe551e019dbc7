#include "tests/e2e/fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace dorv::test {
namespace {

std::string const k_ok = R"({"ok":true})";
std::string const k_no_sentence = R"({"ok":false,"error":"Type the sentence exactly to unseal."})";

// First run as the main window sends it: firm, the usual settings, one work program.
std::string const k_setup = R"({"type":"setup","level":"firm",)"
                            R"("prefs":{"unsealWaitMin":10,"emergencyMin":5,"workMin":25,"capMin":120,"warnMin":1},)"
                            R"("sealed":[],"work":[{"name":"VS Code","exes":["code.exe"]}],"sealedSites":[],"workSites":[]})";
std::string const k_seal_steam
    = R"({"type":"add","list":"sealed","app":{"name":"Steam","exes":["steam.exe","steamwebhelper.exe"]}})";

// `extra` is the rest of the object after `app`, e.g. `,"sentence":"…"`.
std::string remove_steam(std::string const& extra)
{
    return R"({"type":"remove","list":"sealed","app":"Steam")" + extra + "}";
}

std::string with_sentence(std::string const& typed) { return R"(,"sentence":")" + typed + "\""; }

bool has_rule(std::vector<AppRule> const& rules, std::string const& name)
{
    return std::any_of(rules.begin(), rules.end(), [&](AppRule const& r) { return r.name == name; });
}

std::string stretch(std::string const& app, u64 from, char const* list, u64 to)
{
    return R"({"app":")" + app + R"(","from":)" + std::to_string(from) + R"(,"list":")" + list + R"(","to":)"
        + std::to_string(to) + "}";
}

std::string const k_sealed_event = R"({"app":"Steam","type":"sealed"})";
std::string const k_unsealed_event = R"({"app":"Steam","type":"unsealed"})";
std::string const k_warning_event = R"({"app":"Steam","leftMs":60000,"type":"warning"})";

TEST_F(GuardDay, WorkEarnsPlaySpendsAwayCountsAndTheUnsealComesOnTime)
{
    u64 const t0 = clock.now_ms();
    u64 seen = 0;

    // ---- Set-up and a sealed program: each rule is on disk by the time it is answered.
    ASSERT_FALSE(std::filesystem::exists(state_file()));
    ASSERT_EQ(send(k_setup), k_ok);
    Saved disk = on_disk();
    EXPECT_TRUE(disk.setup_done);
    EXPECT_EQ(disk.level, Level::Firm);
    EXPECT_TRUE(has_rule(disk.work, "VS Code"));

    ASSERT_EQ(send(k_seal_steam), k_ok);
    EXPECT_TRUE(has_rule(on_disk().sealed, "Steam"));
    EXPECT_EQ(on_disk(), guard.engine.saved);

    // ---- Work: VS Code in front, the tray app reporting and the loop passing once a second.
    u32 const code = procs.start("Code.exe");
    report(code);
    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(guard.engine.saved.bank.bank_ms, 0u) << "the first pass counts no time";
    for (int i = 0; i < 300; ++i) {
        report(code);
        pass();
    }
    // Five minutes of work at 25 minutes per 10 of play.
    EXPECT_EQ(shown("bankMs"), "120000");
    EXPECT_EQ(shown("workMsToday"), "300000");
    EXPECT_EQ(shown("earnedMsToday"), "120000");
    EXPECT_EQ(shown("front"), R"({"app":"VS Code","list":"work"})");
    EXPECT_EQ(shown("todayLog"), "[" + stretch("VS Code", t0 + 1000, "work", t0 + 301000) + "]");
    EXPECT_EQ(new_events(seen), "[]");
    // Passes save every tenth time only: the 300th pass (299 seconds of work) is on disk.
    ASSERT_EQ(passes, 301u);
    EXPECT_EQ(on_disk().bank.bank_ms, 119600u);
    EXPECT_EQ(on_disk().bank.day, "2024-03-04");

    // ---- Steam started without a visit is closed at the next pass, as one try.
    u32 const early = procs.start("steam.exe");
    report(early);
    EXPECT_EQ(pass(), 1u);
    EXPECT_FALSE(procs.running(early));
    EXPECT_EQ(new_events(seen), "[" + k_sealed_event + "]");
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(on_disk().bank.tries_today, (CountMap { { "Steam", 1 } })) << "a pass that closes saves";
    EXPECT_EQ(shown("bankMs"), "120000") << "a sealed program in front earns nothing";

    // ---- A visit on the bank, with no length of its own.
    ASSERT_EQ(send(R"({"type":"open","app":"Steam","minutes":null,"pocket":false})"), k_ok);
    u64 const opened = clock.now_ms();
    disk = on_disk();
    EXPECT_EQ(disk.visits, (std::vector<Visit> { Visit { "Steam", false, std::nullopt, 0, false, opened } }));
    EXPECT_EQ(disk.bank.opens_today, (CountMap { { "Steam", 1 } }));
    EXPECT_EQ(disk, guard.engine.saved);

    // Play: each second in front spends a second of the bank; the heads-up comes once, when a
    // minute (warnMin) is left.
    u32 const steam = procs.start("steam.exe");
    for (int i = 0; i < 59; ++i) {
        report(steam);
        pass();
    }
    EXPECT_EQ(new_events(seen), "[]");
    EXPECT_EQ(shown("visits"), R"([{"app":"Steam","leftMs":61000,"limited":false,"pocket":false}])");
    report(steam);
    pass();
    EXPECT_EQ(new_events(seen), "[" + k_warning_event + "]");
    EXPECT_EQ(shown("playing"), R"(["Steam"])");
    for (int i = 0; i < 30; ++i) {
        report(steam);
        pass();
    }
    EXPECT_EQ(new_events(seen), "[]") << "one warning per visit";
    EXPECT_TRUE(procs.running(steam)) << "a program with an open visit is left alone";
    EXPECT_EQ(shown("bankMs"), "30000");
    EXPECT_EQ(shown("playMsToday"), "90000");

    // ---- End the visit: the program goes at the next pass, without a new try or event.
    ASSERT_EQ(send(R"({"type":"end","app":"Steam"})"), k_ok);
    EXPECT_TRUE(on_disk().visits.empty());
    EXPECT_EQ(pass(), 1u);
    EXPECT_FALSE(procs.running(steam));
    EXPECT_EQ(closer.closed_pids(), (std::vector<u32> { early, steam }));
    EXPECT_EQ(new_events(seen), "[]");
    EXPECT_EQ(on_disk().bank.tries_today, (CountMap { { "Steam", 1 } }));

    // ---- Away from the PC: five minutes asked, six counted, five credited as work.
    ASSERT_EQ(send(R"({"type":"startAway","minutes":5})"), k_ok);
    u64 const went_away = clock.now_ms();
    EXPECT_EQ(on_disk().away, (Away { went_away, 5, 0 }));
    for (int i = 0; i < 360; ++i)
        pass();
    EXPECT_EQ(shown("away"), R"({"countedMs":360000,"from":)" + std::to_string(went_away) + R"(,"minutes":5})");
    EXPECT_EQ(shown("workMsToday"), "300000") << "the loop credits no work while away";
    ASSERT_EQ(send(R"({"type":"endAway","worked":true})"), k_ok);
    u64 const back = clock.now_ms();
    EXPECT_EQ(shown("away"), "null");
    EXPECT_EQ(shown("bankMs"), "150000"); // 30000 + 300000 / 2.5
    EXPECT_EQ(shown("workMsToday"), "600000");
    EXPECT_EQ(shown("earnedMsToday"), "240000");
    EXPECT_EQ(shown("awayLeftMs"), "6900000");
    EXPECT_EQ(shown("todayLog"),
        "[" + stretch("VS Code", t0 + 1000, "work", t0 + 301000) + "," + stretch("Steam", opened, "sealed", opened + 90000)
            + "," + stretch("Away from the PC", back - 300000, "work", back) + "]");
    disk = on_disk();
    EXPECT_FALSE(disk.away);
    EXPECT_EQ(disk.bank.away_ms_today, 300000u);
    EXPECT_EQ(disk, guard.engine.saved);

    // ---- Unseal on firm: without the sentence it is refused and nothing is written.
    std::string const before = file_bytes();
    ino_t const inode = file_inode();
    EXPECT_EQ(send(remove_steam("")), k_no_sentence);
    EXPECT_EQ(file_inode(), inode);
    EXPECT_EQ(file_bytes(), before);

    // With the sentence it is queued for ten minutes (unsealWaitMin) from now.
    ASSERT_EQ(send(remove_steam(with_sentence(k_typed_sentence))), k_ok);
    u64 const due = clock.now_ms() + 10 * 60000;
    disk = on_disk();
    EXPECT_EQ(disk.removals, (std::vector<Removal> { Removal { "Steam", due } }));
    EXPECT_TRUE(has_rule(disk.sealed, "Steam")) << "the rule stays until the wait is over";
    EXPECT_EQ(shown("removals"), R"([{"app":"Steam","at":)" + std::to_string(due) + "}]");

    // The wait: Steam is still closed one millisecond before the unseal is due...
    for (int i = 0; i < 599; ++i)
        pass();
    u32 const impatient = procs.start("steam.exe");
    EXPECT_EQ(pass(999), 1u);
    ASSERT_EQ(clock.now_ms(), due - 1);
    EXPECT_FALSE(procs.running(impatient));
    EXPECT_EQ(new_events(seen), "[" + k_sealed_event + "]");
    disk = on_disk();
    EXPECT_TRUE(has_rule(disk.sealed, "Steam"));
    EXPECT_EQ(disk.removals.size(), 1u);
    EXPECT_EQ(disk.bank.tries_today, (CountMap { { "Steam", 2 } }));

    // ...and unsealed at the first pass that reaches it, before that pass closes anything.
    u32 const let_be = procs.start("steam.exe");
    EXPECT_EQ(pass(1), 0u);
    EXPECT_TRUE(procs.running(let_be));
    EXPECT_EQ(new_events(seen), "[" + k_unsealed_event + "]");
    EXPECT_EQ(shown("removals"), "[]");
    EXPECT_EQ(shown("sealed").find(R"("name":"Steam")"), std::string::npos);
    EXPECT_NE(shown("sealed").find(R"("name":"Firefox")"), std::string::npos) << "the browsers stay sealed";

    // The unseal reaches the disk with the next periodic save; a restart finds the day as left.
    while (passes % 10 != 0)
        pass();
    EXPECT_TRUE(procs.running(let_be));
    disk = on_disk();
    EXPECT_FALSE(has_rule(disk.sealed, "Steam"));
    EXPECT_TRUE(disk.removals.empty());
    EXPECT_EQ(disk.bank.bank_ms, 150000u);
    EXPECT_EQ(load_store(dir, clock), guard.engine.saved);

    // The whole day's notices, for a client that saw none.
    u64 from_start = 0;
    EXPECT_EQ(new_events(from_start),
        "[" + k_sealed_event + "," + k_warning_event + "," + k_sealed_event + "," + k_unsealed_event + "]");
    EXPECT_EQ(from_start, 4u);
}

TEST_F(GuardDay, UnsealWithoutTheExactSentenceIsRefusedAndWritesNothing)
{
    ASSERT_EQ(send(k_setup), k_ok);
    ASSERT_EQ(send(k_seal_steam), k_ok);
    pass();
    std::string const before = file_bytes();
    ino_t const inode = file_inode();
    ASSERT_NE(inode, ino_t { 0 });

    std::string const almost = k_typed_sentence.substr(0, k_typed_sentence.size() - 1); // no full stop
    std::string lower = k_typed_sentence;
    lower[0] = 'n';
    for (std::string const& extra : { std::string(), std::string(R"(,"sentence":null)"), with_sentence(""),
             with_sentence(almost), with_sentence(lower) }) {
        EXPECT_EQ(send(remove_steam(extra)), k_no_sentence) << extra;
        EXPECT_EQ(file_inode(), inode) << extra;
        EXPECT_EQ(file_bytes(), before) << extra;
    }
    EXPECT_EQ(shown("removals"), "[]");
    EXPECT_NE(shown("sealed").find(R"("name":"Steam")"), std::string::npos);

    // The sentence as typed, white space around it, passes, and that save is seen.
    EXPECT_EQ(send(remove_steam(with_sentence("  " + k_typed_sentence + R"( \n)"))), k_ok);
    EXPECT_NE(file_inode(), inode);
    EXPECT_EQ(on_disk().removals, (std::vector<Removal> { Removal { "Steam", clock.now_ms() + 10 * 60000 } }));
}

}
}
