/*
 * Tests the request dispatcher end to end through DispatchTest. State changes go through
 * change_state, which writes the state file before answering, while refused changes and failed
 * saves leave nothing on disk. The file also covers the clock frame set before each request,
 * foreground reports resolved through the fake process table, the apps catalogues, extension sync,
 * and text or password locks. It ends with a table that sends one request of every Request
 * alternative and checks which answers carry data.
 */
#include "core/apps/display_name.h"
#include "core/engine/clock_reading.h"
#include "core/model/saved.h"
#include "guard/request_server.h"
#include "tests/guard/dispatcher_fixture.h"

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace dorv::test {
namespace {

using json::write_compact;

// Reads the whole file in binary mode, with no newline translation, for read_saved or for a text
// search.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An app rule with one exe and no path, the shape most tests here need.
AppRule rule(std::string name, std::string exe) { return AppRule { std::move(name), { std::move(exe) }, std::nullopt }; }

// ---- change_state ----

TEST_F(DispatchTest, SuccessfulRuleIsSavedBeforeTheAnswerAndHasNoData)
{
    // Saved before answering, so when the reply comes back the file already parses to exactly the
    // engine's saved state.
    Reply reply = send(request::Add { List::Sealed, rule("Steam", "steam.exe") });
    EXPECT_TRUE(reply.ok);
    EXPECT_FALSE(reply.data);
    EXPECT_FALSE(reply.error);
    ASSERT_TRUE(saved());
    auto on_disk = read_saved(read_file(state_file()));
    ASSERT_TRUE(on_disk.ok()) << on_disk.error();
    EXPECT_EQ(*on_disk, guard.engine.saved);
    ASSERT_EQ(on_disk->sealed.size(), 1u);
    EXPECT_EQ(on_disk->sealed[0].name, "Steam");
}

TEST_F(DispatchTest, RefusedRuleAnswersItsSentenceAndSavesNothing)
{
    // The add handler refuses this rule with its own sentence, so no state change happens and no
    // file is written.
    Reply reply = send(request::Add { List::Sealed, rule("Chrome", "chrome.exe") });
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.data);
    EXPECT_EQ(reply.error, "Chrome and Edge are covered by the Dorv extension: seal sites there instead.");
    EXPECT_FALSE(saved());
}

TEST_F(DispatchTest, ChangeStateNeitherSavesNorRestoresOnRefusal)
{
    // The handler's contract is to check before it changes; change_state trusts it and does
    // not roll back, but it must not put a refused state on disk.
    Reply reply = change_state(guard, [](Engine& engine) {
        engine.saved.bank.bank_ms = 42;
        return Status::failure("No.");
    });
    EXPECT_EQ(reply.error, "No.");
    EXPECT_FALSE(saved());
    EXPECT_EQ(guard.engine.saved.bank.bank_ms, 42u);

    reply = change_state(guard, [](Engine& engine) {
        engine.saved.bank.bank_ms = 43;
        return Status {};
    });
    EXPECT_TRUE(reply.ok);
    ASSERT_TRUE(saved());
    // A later success saves the engine as it stands, so the 43 is what reaches the disk.
    EXPECT_EQ(read_saved(read_file(state_file()))->bank.bank_ms, 43u);
}

TEST_F(DispatchTest, AddSiteIsSavedEvenWhenTheSiteWasListed)
{
    // The address is reduced to a bare lowercase host, without scheme, www or path, leaving the
    // one listed site.
    EXPECT_TRUE(send(request::AddSite { List::Sealed, "https://www.YouTube.com/watch" }).ok);
    ASSERT_TRUE(saved());
    EXPECT_EQ(guard.engine.saved.sealed_sites, std::vector<std::string> { "youtube.com" });
    forget_save();
    // Adding a site that is already listed changes nothing, but the state is still written.
    EXPECT_TRUE(send(request::AddSite { List::Sealed, "youtube.com" }).ok);
    EXPECT_TRUE(saved());
}

TEST_F(DispatchTest, AChangeThatCannotBeSavedIsUndoneAndAnsweredWithTheError)
{
    struct Case {
        char const* what;
        std::function<void(std::filesystem::path const& folder)> break_disk;
        std::string error;
    };
    // Each case breaks the data folder in its own way. The expected sentence carries the system's
    // error text and code.
    std::vector<Case> const cases {
        { "data folder's path names a file",
            [](auto const& folder) { std::ofstream(folder) << "x"; },
            "Dorv couldn't save the change: File exists (os error 17)" },
        { "guard.json is a folder",
            [](auto const& folder) { std::filesystem::create_directories(folder / "guard.json"); },
            "Dorv couldn't save the change: Is a directory (os error 21)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A sibling of the real state folder, removed first so each case starts from its own
        // broken layout.
        std::filesystem::path const folder = state_file().parent_path() / "broken";
        std::filesystem::remove_all(folder);
        c.break_disk(folder);
        guard.data_dir = folder;
        guard.engine.saved.bank.bank_ms = 600000;
        // A report is sent before the failures. It is kept in memory only, so it shows whether
        // state that never reaches the disk survives the undo.
        send(request::Report { std::nullopt, 5, {} });
        // The saved state before the two failing requests, compared after them to show both
        // changes were undone.
        Saved const before = guard.engine.saved;

        // Stderr is captured because a failed save also writes a log line there.
        testing::internal::CaptureStderr();
        Reply const add = send(request::Add { List::Work, rule("Code", "code.exe") });
        // Sync always saves, so it fails the same way and returns no data.
        Reply const sync = send(request::Sync { 60000, 0, "2024-01-01", std::nullopt });
        std::string const err = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(add.ok);
        EXPECT_EQ(add.error, c.error);
        EXPECT_FALSE(sync.ok);
        EXPECT_EQ(sync.error, c.error);
        EXPECT_FALSE(sync.data);
        EXPECT_EQ(guard.engine.saved, before) << "what the client was told failed is not kept";
        EXPECT_TRUE(guard.engine.report) << "what never reaches the disk stays";
        EXPECT_NE(err.find("dorv-guard: couldn't save the bank: "), std::string::npos) << err;

        // Once the disk takes it, the same change is kept and answered as always.
        std::filesystem::remove_all(folder);
        // The save recreates the removed folder, so the data folder need not exist beforehand.
        EXPECT_EQ(reply_text(send(request::Add { List::Work, rule("Code", "code.exe") })), R"({"ok":true})");
        EXPECT_NE(read_file(folder / "guard.json").find("code.exe"), std::string::npos);
        // Cleared so the next case's add starts without the rule this step kept.
        guard.engine.saved.work.clear();
    }
}

// ---- the clock frame ----

TEST_F(DispatchTest, EveryRequestSetsTheEngineClockFirst)
{
    // Nothing sets the engine clock until a request arrives.
    EXPECT_FALSE(guard.engine.minute_of_week);
    clock.set_minute_of_week(1234);
    clock.set_boot_time(1700000000);
    // Any request, even apps, copies the minute of the week and the boot time into the engine
    // before its handler runs.
    send(request::Apps {});
    EXPECT_EQ(guard.engine.minute_of_week, u16 { 1234 });
    EXPECT_EQ(guard.engine.boot_secs, 1700000000u);
}

TEST_F(DispatchTest, RestartLockEndsAtTheFirstRequestAfterARestart)
{
    guard.engine.saved.lock_until = clock.now_ms() + 3600000;
    guard.engine.saved.lock_key = LockKey { LockKind::Restart, "", "", "", 1700000000 };
    clock.set_boot_time(1700000060);
    // A boot time 60 s past the one in the key still counts as the same boot, so the restart lock
    // stays.
    send(request::Status { 0 });
    EXPECT_EQ(guard.engine.saved.lock_key.kind, LockKind::Restart);
    // 61 s past the key's boot time is taken as a restart. The lock ends into a Time key with no
    // end, and the snapshot shows it unlocked.
    clock.set_boot_time(1700000061);
    json::Value snap = snapshot();
    EXPECT_EQ(guard.engine.saved.lock_key.kind, LockKind::Time);
    EXPECT_FALSE(guard.engine.saved.lock_until);
    EXPECT_FALSE(snap.find("lockedNow")->as_bool());
}

// ---- report ----

TEST_F(DispatchTest, ReportStoresNamesSortedOnceAndNeverSaves)
{
    u32 steam = procs->add("steam.exe");
    u32 steam2 = procs->add("steam.exe");
    u32 code = procs->add("Code.exe");
    u32 late = procs->start("late.exe"); // runs, but the table has not seen it yet
    clock.set_now(9000000);
    // The two pids named alike give one name, and the names are sorted byte-wise, so Code.exe
    // comes first. late.exe is found by lookup although the table had not listed it, and the
    // unknown pid 99999 drops out.
    Reply reply = send(request::Report { steam, 1234, { late, steam2, code, steam, 99999 } });
    EXPECT_TRUE(reply.ok);
    EXPECT_FALSE(reply.data);
    ASSERT_TRUE(guard.engine.report);
    EXPECT_EQ(guard.engine.report->front_exe, "steam.exe");
    EXPECT_EQ(guard.engine.report->visible_exes, (std::vector<std::string> { "Code.exe", "late.exe", "steam.exe" }));
    EXPECT_EQ(guard.engine.report->idle_ms, 1234u);
    // received_at is the clock's time when the report was handled, which the ten-second freshness
    // check measures from.
    EXPECT_EQ(guard.engine.report->received_at, 9000000u);
    // Reports stay in memory only, so no report request writes the file.
    EXPECT_FALSE(saved());

    // A new report replaces the old one whole.
    send(request::Report { std::nullopt, 5, {} });
    EXPECT_FALSE(guard.engine.report->front_exe);
    EXPECT_TRUE(guard.engine.report->visible_exes.empty());
    send(request::Report { 4242, 5, {} });
    EXPECT_FALSE(guard.engine.report->front_exe) << "a pid with no process names no program";
    EXPECT_FALSE(saved());
}

TEST_F(DispatchTest, ReportLooksUpOnlyTheFirst500VisibleIds)
{
    std::vector<u32> pids;
    // Only the first 500 ids are looked up. The 100 later ones each carry a distinct name and none
    // of them appears.
    for (int i = 0; i < 600; ++i)
        pids.push_back(procs->add(i < 500 ? "seen.exe" : "late" + std::to_string(i) + ".exe"));
    send(request::Report { std::nullopt, 0, pids });
    EXPECT_EQ(guard.engine.report->visible_exes, std::vector<std::string> { "seen.exe" });
}

TEST_F(DispatchTest, ReportedFrontShowsInStatusForTenSeconds)
{
    guard.engine.saved.sealed.push_back(rule("Steam", "steam.exe"));
    u32 pid = procs->add("Steam.exe");
    // The table names the process Steam.exe while the rule lists steam.exe, and the front still
    // matches it.
    send(request::Report { pid, 0, {} });
    clock.advance(10000);
    // At exactly 10000 ms the report is still fresh. One more ms and front turns null.
    EXPECT_EQ(write_compact(*snapshot().find("front")), R"({"app":"Steam","list":"sealed"})");
    clock.advance(1);
    EXPECT_TRUE(snapshot().find("front")->is_null());
}

// ---- apps ----

TEST(ExeDisplayName, Cases)
{
    // A lowercase or all-uppercase .exe ending is dropped, but a mixed-case .Exe is kept whole.
    // Only the first letter is upper-cased, and a letter may become two. The rest, spaces
    // included, is left as it is.
    struct Case {
        char const* exe;
        char const* name;
    } const cases[] = {
        { "steam.exe", "Steam" },
        { "STEAM.EXE", "STEAM" },
        { "foo.Exe", "Foo.Exe" },
        { "\xC3\xA9tude.exe", "\xC3\x89tude" },      // é → É
        { "\xC3\x9F" "bahn.exe", "SSbahn" },          // ß upper-cases to two letters
        { "league of legends.exe", "League of legends" },
        { ".exe", "" },
        { "exe", "Exe" },
        { "", "" },
        { "7zip.exe", "7zip" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(exe_display_name(c.exe), c.name) << c.exe;
}

TEST(RunningApps, LeavesOutWindowsAndUnsealableNamesAndSorts)
{
    // Builds a process with only name and path set, and the other fields zero or empty.
    auto p = [](std::string name, std::string path) { return platform::ProcessInfo { 0, std::move(name), std::move(path), 0, {} }; };
    // Only four rows survive: programs under the system folders, the sibling folder, a fixed set
    // of browser, shell and guard names, names without .exe and names with a backslash are all
    // left out. A name seen again in other letters keeps its first entry.
    std::vector<platform::ProcessInfo> const processes = {
        p("code.exe", "D:\\Tools\\code.exe"),
        p("blender.exe", "D:\\Blender\\blender.exe"),
        p("notepad.exe", "C:\\WINDOWS\\system32\\notepad.exe"),
        p("store.exe", "c:\\WindowsApps\\store.exe"), // a sibling folder with the same start
        p("nopath.exe", ""),
        p("chrome.exe", ""),
        p("msedge.exe", ""),
        p("explorer.exe", ""),
        p("dorv-guard.exe", ""),
        p("Dorv.exe", ""),
        p("abc", ""),
        p("sh", "/bin/sh"),
        p("Code.EXE", "E:\\other\\Code.EXE"), // the same program in other letters: first one wins
        p("a\\b.exe", ""),
        p("\xFF" "x.exe", ""),
    };
    // The result is sorted by exe, and an empty path becomes no path.
    std::vector<RunningApp> apps = running_apps(processes);
    std::vector<RunningApp> const expected = {
        { "blender.exe", "Blender", "D:\\Blender\\blender.exe" },
        { "code.exe", "Code", "D:\\Tools\\code.exe" },
        { "nopath.exe", "Nopath", std::nullopt },
        { "\xEF\xBF\xBDx.exe", "\xEF\xBF\xBDx", std::nullopt },
    };
    EXPECT_EQ(apps, expected);
}

TEST_F(DispatchTest, AppsRefreshesTheTableAndAnswersTheCatalogues)
{
    guard.engine.saved.sealed.push_back(rule("Mine", "mine.exe"));
    procs->start("zed.exe");
    procs->start("blender.exe");
    procs->start("chrome.exe");
    Reply reply = send(request::Apps {});
    ASSERT_TRUE(reply.ok);
    // The apps request refreshes the process table exactly once, so the listed processes include
    // ones started since the last look.
    EXPECT_EQ(procs->refresh_all_count(), 1);
    json::Value const& data = *reply.data;

    std::string text = write_compact(data);
    EXPECT_EQ(text.rfind(R"({"browsers":[{"exes":["firefox.exe"],"name":"Firefox"},)", 0), 0u) << text;
    // Browser names drop out of running, and the fake table gives each started process a path of
    // its own.
    EXPECT_EQ(write_compact(*data.find("running")),
        R"([{"exe":"blender.exe","name":"Blender","path":"C:\\Games\\blender.exe"},)"
        R"({"exe":"zed.exe","name":"Zed","path":"C:\\Games\\zed.exe"}])");

    auto const& sealed = data.find("sealed")->as_array();
    ASSERT_EQ(sealed.size(), 11u);
    EXPECT_EQ(write_compact(sealed[0]), R"({"exes":["steam.exe","steamwebhelper.exe"],"name":"Steam"})");
    EXPECT_EQ(sealed[3].find("name")->as_string(), "Battle.net");
    EXPECT_EQ(sealed[10].find("name")->as_string(), "Spotify");
    auto const& work = data.find("work")->as_array();
    ASSERT_EQ(work.size(), 19u);
    EXPECT_EQ(write_compact(work[0]), R"({"exes":["code.exe"],"name":"VS Code"})");
    EXPECT_EQ(write_compact(work[15]), R"({"exes":["adobe premiere pro.exe"],"name":"Premiere Pro"})");
    EXPECT_EQ(work[18].find("name")->as_string(), "Terminal");
    auto const& browsers = data.find("browsers")->as_array();
    ASSERT_EQ(browsers.size(), 6u);
    EXPECT_EQ(browsers[5].find("name")->as_string(), "Tor Browser");
    // Apps only reads state, so nothing is saved.
    EXPECT_FALSE(saved());
}

// ---- sync ----

TEST_F(DispatchTest, SyncSwapsSeenTimeAnswersTheListsAndAlwaysSaves)
{
    clock.set_now(FakeClock::at(2024, 3, 4, 12));
    guard.engine.saved.bank.bank_ms = 1000;
    guard.engine.saved.bank.day = "2024-03-04";
    // The 500 ms sent is added to the bank, 1000 + 500 = 1500, and the day, lists and lock state
    // come back with it.
    Reply reply = send(request::Sync { 500, 0, "2024-03-04", std::nullopt });
    EXPECT_EQ(data_text(reply),
        R"({"bankMs":1500,"day":"2024-03-04","locked":false,"pocketUsedMs":0,"sealedSites":[],)"
        R"("sitesAt":0,"workSites":[]})");
    EXPECT_TRUE(saved());
    // Sync stamps when the extension was last seen. Status later reports that stamp as
    // extensionSeenAt, even after the clock has moved on.
    EXPECT_EQ(guard.extension_seen_at.load(), clock.now_ms());

    u64 synced_at = clock.now_ms();
    clock.advance(5000);
    EXPECT_EQ(data(send(request::Status { 0 })).find("extensionSeenAt")->as_uint(), synced_at);
}

// ---- locks ----

TEST_F(DispatchTest, LockKeyChecksRefuseBeforeAnyRuleAndSaveNothing)
{
    u64 until = clock.now_ms() + 3600000;
    struct Case {
        LockAsk ask;
        char const* error;
    } const cases[] = {
        { LockAsk { "text", 75, std::nullopt }, "Pick one of the text lengths." },
        { LockAsk { "password", std::nullopt, "12345" }, "The password needs at least 6 characters." },
        { LockAsk { "Time", std::nullopt, std::nullopt }, "Unknown lock type." },
    };
    // Each ask is checked before any lock rule: 75 is not an offered text length, a 5-character
    // password is too short, and Time is not an accepted kind name. None of them saves or sets a
    // lock end.
    for (auto const& c : cases) {
        Reply reply = send(request::Lock { until, c.ask });
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_FALSE(saved());
    EXPECT_FALSE(guard.engine.saved.lock_until);
}

TEST_F(DispatchTest, TextLockShowsItsTextAndUnlocksWithIt)
{
    u64 until = clock.now_ms() + 3600000;
    // With no length asked, the text lock gets a 200-character text, which the snapshot shows in
    // lockText.
    ASSERT_TRUE(send(request::Lock { until, LockAsk { "text", std::nullopt, std::nullopt } }).ok);
    EXPECT_TRUE(saved());
    json::Value snap = snapshot();
    EXPECT_EQ(snap.find("lockKind")->as_string(), "text");
    std::string text = snap.find("lockText")->as_string();
    EXPECT_EQ(text.size(), 200u);
    EXPECT_TRUE(snap.find("lockedNow")->as_bool());

    forget_save();
    // A trailing space fails, since the text must match exactly, and the failed unlock writes
    // nothing.
    Reply wrong = send(request::Unlock { text + " ", std::nullopt });
    EXPECT_EQ(wrong.error, "Not quite. Every character has to match.");
    EXPECT_FALSE(saved());
    EXPECT_TRUE(send(request::Unlock { text, std::nullopt }).ok);
    EXPECT_TRUE(saved());
    EXPECT_FALSE(snapshot().find("lockedNow")->as_bool());
}

TEST_F(DispatchTest, KeepLockCopiesTheRunningKey)
{
    u64 until = clock.now_ms() + 3600000;
    ASSERT_TRUE(send(request::Lock { until, LockAsk { "password", std::nullopt, "secret1" } }).ok);
    LockKey before = guard.engine.saved.lock_key;
    // keep reuses the running key and moves only the end, rounded down to a whole minute: (until +
    // 3600000) / 60000 * 60000.
    ASSERT_TRUE(send(request::Lock { until + 3600000, LockAsk { "keep", std::nullopt, std::nullopt } }).ok);
    EXPECT_EQ(guard.engine.saved.lock_key, before);
    EXPECT_EQ(guard.engine.saved.lock_until, (until + 3600000) / 60000 * 60000);
    EXPECT_EQ(send(request::Unlock { std::nullopt, "wrong!" }).error, "That's not the password.");
    // The kept key still checks the first password, so only that password unlocks.
    EXPECT_TRUE(send(request::Unlock { std::nullopt, "secret1" }).ok);
}

// ---- the table ----

TEST_F(DispatchTest, EveryRequestTypeIsAnswered)
{
    // Only status, apps and sync carry data; a refusal carries a sentence and nothing else.
    std::vector<Request> const requests = {
        request::Status { 0 },
        request::Report { std::nullopt, 0, {} },
        request::Add { List::Sealed, rule("Steam", "steam.exe") },
        request::Open { "Steam", 5, false },
        request::End { "Steam" },
        request::StartAway { 30 },
        request::EndAway { false },
        request::Remove { List::Sealed, "Steam", std::nullopt },
        request::CancelRemove { "Steam" },
        request::SetLevel { Level::Locked, std::nullopt },
        request::SetPrefs { Prefs {}, std::nullopt },
        request::Setup { Level::Firm, Prefs {}, {}, {}, {}, {} },
        request::AddSite { List::Work, "github.com" },
        request::RemoveSite { List::Work, "github.com", std::nullopt },
        request::CancelSiteRemove { "github.com" },
        request::Lock { clock.now_ms() + 3600000, LockAsk {} },
        request::Unlock { std::nullopt, std::nullopt },
        request::AddWindow { Window { 1, 0, 60 } },
        request::RemoveWindow { 5, std::nullopt },
        request::Apps {},
        request::Sync { 0, 0, "2024-01-01", std::nullopt },
    };
    // Collects each request's variant index, so the final count proves every Request alternative
    // was sent.
    std::set<std::size_t> seen;
    for (auto const& request : requests) {
        seen.insert(request.index());
        Reply reply = send(request);
        std::string tag(request_tag(request));
        // Only these three tags must answer with data. Any other tag may succeed with no data or
        // refuse with a non-empty sentence, depending on the state the earlier requests left.
        bool answers_data = tag == "status" || tag == "apps" || tag == "sync";
        if (reply.ok) {
            EXPECT_EQ(has_data(reply), answers_data) << tag;
            EXPECT_FALSE(reply.error) << tag;
        } else {
            EXPECT_FALSE(answers_data) << tag << " never refuses";
            EXPECT_FALSE(has_data(reply)) << tag;
            ASSERT_TRUE(reply.error) << tag;
            EXPECT_FALSE(reply.error->empty()) << tag;
        }
    }
    // Fails when Request gains an alternative that this list does not send.
    EXPECT_EQ(seen.size(), std::variant_size_v<Request>);
}

}
}
