// Start-up: the guard is built from the data folder and its watch loop runs on a thread of its
// own, on a fake clock and a fake process table.

#include "guard/lock_in_force.h"
#include "guard/start.h"

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_process_table.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeProcessCloser;
using test::FakeProcessTable;

std::vector<std::string> entries_of(fs::path const& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Polls (bounded) until `done` holds.
bool wait_until(std::function<bool()> const& done)
{
    auto const until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A started guard and the fakes its watch-loop thread uses. The fakes outlive the thread: when
// the loop has not let go of the guard by the end, they are left behind rather than freed
// under it.
class StartGuard : public testing::Test {
protected:
    void start()
    {
        auto table = std::make_unique<FakeProcessTable>();
        procs = table.get();
        closer = std::make_unique<FakeProcessCloser>(*procs);
        auto started = start_guard(dir, *clock, std::move(table), *closer);
        ASSERT_TRUE(started) << started.error();
        guard = std::move(*started);
    }

    void TearDown() override
    {
        if (guard) {
            guard->stopping = true;
            if (!wait_until([&] { return guard.use_count() == 1; })) {
                ADD_FAILURE() << "the watch loop did not end";
                (void)clock.release();
                (void)closer.release();
            }
            // The guard holds its folder's lock file until it goes (on Windows the file
            // cannot be removed before).
            guard.reset();
        }
    }

    test::TempDir tmp { "start" };
    fs::path dir = tmp / "data";
    std::unique_ptr<FakeClock> clock = std::make_unique<FakeClock>();
    FakeProcessTable* procs { nullptr };
    std::unique_ptr<FakeProcessCloser> closer;
    std::shared_ptr<Guard> guard;
};

TEST_F(StartGuard, WithoutAStateFileRunsOnTheDefaultStateAndWritesNothing)
{
    start();
    EXPECT_EQ(guard->extension_seen_at.load(), 0u);
    EXPECT_FALSE(guard->stopping.load());
    {
        std::lock_guard lock(guard->state_lock);
        Saved const& saved = guard->engine.saved;
        EXPECT_EQ(saved.level, Saved {}.level);
        EXPECT_EQ(saved.prefs, Prefs {});
        EXPECT_FALSE(saved.setup_done);
        EXPECT_TRUE(saved.work.empty());
        EXPECT_EQ(guard->engine.next_seq, 1u);
    }

    // The loop is already running: its first pass refreshes the table and seals the browsers.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(guard->state_lock);
        return guard->engine.saved.browsers_sealed;
    }));
    {
        std::lock_guard lock(guard->process_lock);
        EXPECT_GE(procs->refresh_all_count(), 1);
    }
    EXPECT_EQ(entries_of(dir), std::vector<std::string> { "guard.lock" })
        << "start-up and a pass that closed nothing write nothing but the folder's lock";

    // A stop ends the loop at its next stop check, and the loop lets go of the guard.
    guard->stopping = true;
    EXPECT_TRUE(wait_until([&] { return guard.use_count() == 1; }));
}

// The run is named by its start on the clock since the system's start, which a time sync or the
// user never sets, not by the wall clock.
TEST_F(StartGuard, NamesItsRunByItsStartOnTheClockSinceBoot)
{
    clock->set_since_boot(86400000);
    start();
    std::lock_guard lock(guard->state_lock);
    EXPECT_EQ(guard->engine.started_after_boot_ms, 86400000u);
}

TEST_F(StartGuard, BuildsTheEngineFromTheStateFile)
{
    Saved stored;
    stored.level = Level::Locked;
    stored.setup_done = true;
    stored.browsers_sealed = true;
    stored.sealed = { app_rule("Game", { "game.exe" }) };
    stored.bank.bank_ms = 4321;
    fs::create_directories(dir);
    std::ofstream(dir / "guard.json") << write_saved(stored);

    start();
    EXPECT_TRUE(lock_in_force(*guard)) << "the stored level counts at once";
    std::lock_guard lock(guard->state_lock);
    EXPECT_TRUE(guard->engine.saved.setup_done);
    EXPECT_EQ(guard->engine.saved.sealed, stored.sealed);
    EXPECT_EQ(guard->engine.saved.bank.bank_ms, 4321u);
}

TEST_F(StartGuard, ASecondGuardOnTheSameFolderIsRefusedAndTouchesNothing)
{
    Saved stored;
    stored.setup_done = true;
    stored.sealed = { app_rule("Game", { "game.exe" }) };
    fs::create_directories(dir);
    std::ofstream(dir / "guard.json") << write_saved(stored);
    // Unusable text would be moved aside by a start that read it.
    std::ofstream(dir / "guard.json.new") << "{ torn";
    start();
    auto const before = entries_of(dir);

    FakeClock other_clock;
    FakeProcessTable other_table_fake;
    FakeProcessCloser other_closer(other_table_fake);
    testing::internal::CaptureStderr();
    auto second = start_guard(dir, other_clock, std::make_unique<FakeProcessTable>(), other_closer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().rfind("dorv-guard: can't lock the data folder " + dir.string() + " (", 0), 0u) << second.error();
    EXPECT_TRUE(second.error().ends_with("). Is another Dorv Guard using it?")) << second.error();
    EXPECT_EQ(entries_of(dir), before);
    std::ifstream text(dir / "guard.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), write_saved(stored));
}

}
}
