// A state file that is there but cannot be read for a reason other than its content (another
// program holds it, access is denied, the disk fails): tried again at start, and never saved
// over while unread; once it can be read, its state is taken up.

#include "core/apps/rules.h"
#include "core/engine/lists.h"
#include "core/model/saved.h"
#include "guard/guard.h"
#include "guard/store.h"
#include "guard/watch_loop.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_process_table.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dorv::test {
namespace {

namespace fs = std::filesystem;

// Reads guard.json through the real call, except while `failing` is set or for the first
// `failures` reads: those fail with `code`, as a file held by another program would.
struct FlakyReader {
    // This is the errno that failed reads report. It defaults to EIO, which appears in messages as
    // "Input/output error (os error 5)".
    int code { EIO };
    // reads is incremented before the check, so with failures = 3 tries 1 to 3 fail and try 4 goes
    // to the real file.
    int failures { 0 };
    // While this is set, every read fails, whatever failures says.
    bool failing { false };
    int reads { 0 };
    // This counts calls to the pause callback, which does not sleep, so the retries take no real
    // time.
    int pauses { 0 };
    // Both lambdas capture this. A FlakyReader must therefore stay at the address where it was
    // built, as the fixture's member does.
    StateReader reader {
        [this](fs::path const& file) {
            ++reads;
            if (failing || reads <= failures) {
                platform::FileRead failed;
                failed.outcome = platform::FileRead::Outcome::Failed;
                failed.error = platform::OsStatus::failure(code);
                return failed;
            }
            return platform::read_file(file);
        },
        [this](std::chrono::milliseconds) { ++pauses; },
    };
};

// The fields are set away from their defaults, so taking this state up is distinguishable from
// starting on Saved {}.
Saved users_state()
{
    Saved saved;
    saved.setup_done = true;
    saved.browsers_sealed = true;
    saved.level = Level::Firm;
    saved.sealed = { app_rule("Game", { "game.exe" }) };
    saved.work = { app_rule("Editor", { "editor.exe" }) };
    saved.bank.bank_ms = 987654;
    return saved;
}

class UnreadState : public ::testing::Test {
protected:
    UnreadState()
    {
        // guard.json holds the user's state before each test, and m_text keeps its exact bytes to
        // show later that nothing rewrote it.
        fs::create_directories(m_dir);
        write_text(m_dir / "guard.json", write_saved(users_state()));
        m_text = read_text(m_dir / "guard.json");
    }

    // The entries are not sorted, which is enough here because they are only compared with
    // one-element lists.
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (auto const& entry : fs::directory_iterator(m_dir))
            all.push_back(entry.path().filename().string());
        return all;
    }

    TempDir m_tmp;
    fs::path m_dir { m_tmp / "data" };
    std::string m_text;
    FakeClock m_clock { 1700000000123 };
    FlakyReader m_flaky;
};

// Three refused reads lead to one warning, three pauses (one after each failed try), and success
// on try 4, with nothing renamed.
TEST_F(UnreadState, AFileHeldForAWhileIsReadOnceItIsFree)
{
    m_flaky.code = EACCES;
    m_flaky.failures = 3;
    testing::internal::CaptureStderr();
    LoadedState loaded = load_state(m_dir, m_clock, m_flaky.reader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "dorv-guard: couldn't read the bank: Permission denied (os error 13); trying again for 15 seconds\n"
        "dorv-guard: read the bank on try 4\n");
    EXPECT_EQ(loaded.saved, users_state());
    EXPECT_FALSE(loaded.unread.has_value());
    EXPECT_EQ(m_flaky.pauses, 3);
    EXPECT_EQ(names(), std::vector<std::string> { "guard.json" }) << "nothing was moved aside";
}

TEST_F(UnreadState, AFileStillUnreadIsNeverSavedOverAndIsTakenUpOnceReadable)
{
    m_flaky.failing = true;
    testing::internal::CaptureStderr();
    LoadedState loaded = load_state(m_dir, m_clock, m_flaky.reader);
    std::string const said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
        "dorv-guard: couldn't read the bank: Input/output error (os error 5); trying again for 15 seconds\n"
        "dorv-guard: still couldn't read the bank: Input/output error (os error 5); started on the default "
        "state, and guard.json is kept as it is until it can be read\n");
    // Every try fails, so the count of reads equals the number of tries the loader allows. The
    // loader then starts on the defaults and keeps the error text in unread.
    EXPECT_EQ(m_flaky.reads, k_unread_state_tries) << "a bounded number of tries";
    EXPECT_EQ(loaded.saved, Saved {});
    ASSERT_EQ(loaded.unread, "Input/output error (os error 5)");

    // The guard as start-up builds it from that.
    Guard guard;
    guard.clock = &m_clock;
    guard.data_dir = m_dir;
    guard.state_reader = &m_flaky.reader;
    guard.engine = new_engine(loaded.saved);
    guard.state_file_unread = loaded.unread;
    auto seal_notes = [](Engine& engine) { return add_app_rule(engine, List::Sealed, app_rule("Notes", { "notes.exe" })); };

    testing::internal::CaptureStderr();
    // Both the periodic save and the committed change are refused with the same reason. The change
    // is not applied to the engine, and guard.json keeps its bytes.
    Status const periodic = save_guard(guard);
    Status const change = commit_change(guard, seal_notes);
    std::string const refusal = "guard.json couldn't be read yet, so it is kept as it is: Input/output error (os error 5)";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "dorv-guard: couldn't save the bank: " + refusal + "\ndorv-guard: couldn't save the bank: " + refusal + "\n");
    EXPECT_EQ(periodic.error(), refusal);
    EXPECT_EQ(change.error(), "Dorv couldn't save the change: " + refusal);
    EXPECT_EQ(find_app_rule(guard.engine.saved.sealed, "Notes"), nullptr) << "a change that can't be saved isn't made";
    EXPECT_EQ(read_text(m_dir / "guard.json"), m_text);
    EXPECT_EQ(names(), std::vector<std::string> { "guard.json" });

    // Readable again: the user's state comes back, and the change lands on top of it.
    m_flaky.failing = false;
    testing::internal::CaptureStderr();
    // Once the file reads, commit_change first takes up its state and then applies the change on
    // top. The result is users_state plus Notes, both in memory and on disk.
    EXPECT_TRUE(commit_change(guard, seal_notes).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dorv-guard: read the bank at last; its state applies from now on\n");
    Saved expected = users_state();
    expected.sealed.push_back(app_rule("Notes", { "notes.exe" }));
    EXPECT_EQ(guard.engine.saved, expected);
    EXPECT_FALSE(guard.state_file_unread.has_value());
    auto on_disk = read_saved(read_text(m_dir / "guard.json"));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(*on_disk, expected);
}

TEST_F(UnreadState, AFileThatCannotBeParsedOnceReadableIsSetAsideAndSavingGoesOn)
{
    m_flaky.failing = true;
    testing::internal::CaptureStderr();
    LoadedState loaded = load_state(m_dir, m_clock, m_flaky.reader);
    testing::internal::GetCapturedStderr();
    Guard guard;
    guard.clock = &m_clock;
    guard.data_dir = m_dir;
    guard.state_reader = &m_flaky.reader;
    // The engine is left at its default here, since only the save's handling of the file is
    // checked.
    guard.state_file_unread = loaded.unread;

    write_text(m_dir / "guard.json", "{ torn");
    m_flaky.failing = false;
    testing::internal::CaptureStderr();
    // Now readable but unparsable, the file is moved aside with the clock suffix, and the save
    // goes on writing the defaults.
    EXPECT_TRUE(save_guard(guard).ok());
    std::string const said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("; moved "), std::string::npos) << said;
    EXPECT_NE(said.find(" and went on with the default state\n"), std::string::npos) << said;
    EXPECT_EQ(read_text(m_dir / "guard.json.bad-1700000000123"), "{ torn");
    EXPECT_EQ(read_text(m_dir / "guard.json"), write_saved(Saved {}));
}

// The watch loop looks at the unread file at every pass: once it can be read, its rules are
// enforced at that very pass, not at the next save.
TEST_F(UnreadState, AFileThatBecomesReadableIsEnforcedAtTheNextPass)
{
    m_flaky.failing = true;
    testing::internal::CaptureStderr();
    LoadedState loaded = load_state(m_dir, m_clock, m_flaky.reader);
    testing::internal::GetCapturedStderr();
    auto table = std::make_unique<FakeProcessTable>();
    FakeProcessTable& procs = *table;
    FakeProcessCloser closer(procs);
    Guard guard;
    guard.clock = &m_clock;
    guard.closer = &closer;
    guard.processes = std::move(table);
    guard.data_dir = m_dir;
    guard.state_reader = &m_flaky.reader;
    guard.engine = new_engine(loaded.saved);
    guard.engine.saved.browsers_sealed = true;
    guard.state_file_unread = loaded.unread;
    u32 const game = procs.start("game.exe");
    u32 counter = 0;

    testing::internal::CaptureStderr();
    // Each pass moves the clock by 1000 ms. While the file stays unread, the pass uses the default
    // state, which seals nothing, and prints nothing.
    for (int pass = 0; pass < 3; ++pass) {
        m_clock.advance(1000);
        EXPECT_EQ(watch_pass(guard, counter), 0u) << "nothing is sealed in the default state";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an unread file is looked at quietly";
    EXPECT_TRUE(procs.running(game));
    // This marks the count of reads so far, so the next two passes can be checked for exactly one
    // more read.
    int const reads = m_flaky.reads;

    m_flaky.failing = false;
    testing::internal::CaptureStderr();
    m_clock.advance(1000);
    // The pass that reads the file takes up its sealed list and closes game.exe at once, instead
    // of waiting for a later pass.
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dorv-guard: read the bank at last; its state applies from now on\n");
    EXPECT_EQ(m_flaky.reads, reads + 1);
    EXPECT_FALSE(procs.running(game)) << "the file's sealed program is closed at the pass that read it";
    EXPECT_EQ(guard.engine.saved.bank.bank_ms, users_state().bank.bank_ms);
    EXPECT_FALSE(guard.state_file_unread.has_value());

    m_clock.advance(1000);
    watch_pass(guard, counter);
    // Taking the file up clears state_file_unread, so later passes no longer try to read it.
    EXPECT_EQ(m_flaky.reads, reads + 1) << "a file read once is not read again";
}

}
}
