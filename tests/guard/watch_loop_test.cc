#include "guard/watch_loop.h"

#include "core/apps/rules.h"
#include "guard/lock_in_force.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_process_table.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::FakeProcessCloser;
using test::FakeProcessTable;
using platform::CloseResult;

// A process table that, right after the loop has copied its list, lets one process id be
// taken over by a new process: the id the pass saw now names someone else.
class ReusingTable : public platform::ProcessTable {
public:
    explicit ReusingTable(FakeProcessTable& inner)
        : m_inner(&inner)
    {
    }
    void reuse_after_list(u32 pid) { m_reuse = pid; }

    void refresh_all() override { m_inner->refresh_all(); }
    void refresh_one(u32 pid) override { m_inner->refresh_one(pid); }
    std::optional<platform::ProcessInfo> find(u32 pid) const override { return m_inner->find(pid); }
    void forget(u32 pid) override { m_inner->forget(pid); }
    std::unique_ptr<platform::SuccessorSearch> successor_search(platform::SameProgram const& same) override
    {
        return m_inner->successor_search(same);
    }
    std::vector<platform::ProcessInfo> list() const override
    {
        auto seen = m_inner->list();
        if (m_reuse) {
            m_inner->start_with_pid(*m_reuse, "game.exe");
            m_inner->refresh_one(*m_reuse);
            m_reuse.reset();
        }
        return seen;
    }

private:
    FakeProcessTable* m_inner;
    mutable std::optional<u32> m_reuse;
};

class WatchPass : public testing::Test {
protected:
    WatchPass()
        : closer(procs)
    {
        guard.processes = std::make_unique<ReusingTable>(procs);
        guard.clock = &clock;
        guard.closer = &closer;
        guard.data_dir = dir;
        guard.engine.saved.browsers_sealed = true;
        guard.engine.saved.bank.day = clock.local_date(clock.now_ms());
        guard.engine.saved.sealed = { app_rule("Game", { "game.exe" }) };
    }

    std::size_t pass()
    {
        clock.advance(1000);
        return watch_pass(guard, counter);
    }
    ReusingTable& table() { return static_cast<ReusingTable&>(*guard.processes); }
    bool saved() const { return fs::exists(dir / "guard.json"); }

    FakeClock clock;
    FakeProcessTable procs;
    FakeProcessCloser closer;
    test::TempDir tmp { "watch" };
    fs::path dir = tmp / "pass";
    Guard guard;
    u32 counter = 0;
};

TEST_F(WatchPass, ClosesTheSealedProcessThatWasSeenAndSaves)
{
    u32 game = procs.start("Game.exe");
    u32 notes = procs.start("notes.exe");

    EXPECT_EQ(pass(), 1u);
    ASSERT_EQ(closer.calls().size(), 1u);
    EXPECT_EQ(closer.calls()[0].pid, game);
    EXPECT_EQ(closer.calls()[0].result, CloseResult::Closed);
    EXPECT_TRUE(procs.running(notes)) << "a program on no list is left alone";
    EXPECT_TRUE(saved()) << "a pass that closed something saves";
    EXPECT_EQ(guard.engine.saved.bank.tries_today.at("Game"), 1u);

    fs::remove_all(dir);
    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(closer.calls().size(), 1u);
    EXPECT_FALSE(saved());
}

// A process that runs under several names (a Windows program under wine whose arguments name
// one program and whose image another) is closed when any of them is sealed, once.
TEST_F(WatchPass, AProcessIsClosedWhenAnyNameItRunsUnderIsSealed)
{
    u32 game = procs.start("notes.exe");
    procs.name_also(game, "GAME.EXE");
    procs.name_also(game, "game.helper.exe");
    u32 notes = procs.start("notes.exe");
    procs.name_also(notes, "other.exe");

    EXPECT_GE(pass(), 1u);
    ASSERT_EQ(closer.calls().size(), 1u);
    EXPECT_EQ(closer.calls()[0].pid, game);
    EXPECT_TRUE(procs.running(notes));
    EXPECT_EQ(guard.engine.saved.bank.tries_today.at("Game"), 1u);
}

TEST_F(WatchPass, AReusedProcessIdIsNotKilled)
{
    u32 game = procs.start("game.exe");
    table().reuse_after_list(game);
    EXPECT_EQ(pass(), 1u);
    ASSERT_EQ(closer.calls().size(), 1u);
    EXPECT_EQ(closer.calls()[0].result, CloseResult::Refused);
    EXPECT_TRUE(procs.running(game)) << "the new holder of the id survives";

    // The next pass sees the new process itself and closes it.
    pass();
    EXPECT_FALSE(procs.running(game));
}

// A table that reads each process's details once (as the Windows one does) still holds the
// old start time when the launcher starts the sealed program again under the same id: the
// closer refuses it, and the next pass must look at that process afresh.
TEST_F(WatchPass, AProgramStartedAgainUnderItsOldIdIsClosedAfterOneRefusal)
{
    procs.keep_known_processes(true);
    u32 const game = procs.start("game.exe");
    EXPECT_EQ(pass(), 1u);
    ASSERT_FALSE(procs.running(game));

    procs.start_with_pid(game, "game.exe");
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(closer.calls().back().result, CloseResult::Refused);
    EXPECT_TRUE(procs.running(game));
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(closer.calls().back().result, CloseResult::Closed);
    EXPECT_FALSE(procs.running(game));
}

TEST_F(WatchPass, AProcessGoneFromTheTableIsNotClosedButTheStateIsSaved)
{
    u32 game = procs.start("game.exe");
    procs.refresh_all();
    procs.stop(game);
    // The pass's own refresh drops it, so it is never seen.
    EXPECT_EQ(pass(), 0u);
    EXPECT_TRUE(closer.calls().empty());

    // A failed close (a process that may not be closed) is tried again at the next pass,
    // without counting a new try.
    procs.start("game.exe");
    closer.refuse_all(true);
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(closer.calls().size(), 2u);
    EXPECT_EQ(guard.engine.saved.bank.tries_today.at("Game"), 1u);
    EXPECT_TRUE(saved());
}

// A program that hands itself on to a new process just before it is closed: the pass closes
// the chain, not one link of it, and nothing that was not started meanwhile.
TEST_F(WatchPass, ClosesWhatAClosedProgramStartsMeanwhile)
{
    u32 const game = procs.start("game.exe");
    u32 const helper = procs.start_child(game, "helper.exe");
    u32 const notes = procs.start("notes.exe");
    procs.hand_on_when_closed(game, 5);

    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(closer.closed_pids().size(), 6u) << "the program and its five successors";
    for (auto const& p : procs.running_processes())
        EXPECT_NE(p.name, "game.exe") << "a link of the chain runs on: " << p.pid;
    EXPECT_TRUE(procs.running(helper)) << "what it started before the pass saw it is judged by the rules";
    EXPECT_TRUE(procs.running(notes));
    EXPECT_EQ(guard.engine.saved.bank.tries_today.at("Game"), 1u) << "one program, one try";

    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(closer.calls().size(), 6u);
}

// A process whose close is refused is someone else's now: what it starts is left alone.
TEST_F(WatchPass, ARefusedCloseIsNotFollowed)
{
    u32 const game = procs.start("game.exe");
    table().reuse_after_list(game);
    procs.hand_on_when_closed(game, 3);
    procs.start_child(game, "child.exe");
    EXPECT_EQ(pass(), 1u);
    ASSERT_EQ(closer.calls().size(), 1u);
    EXPECT_EQ(closer.calls()[0].result, CloseResult::Refused);
    EXPECT_EQ(procs.running_processes().size(), 2u);
}

// A program that starts successors faster than they are closed holds the pass only so long.
TEST_F(WatchPass, AChainWithoutEndIsFollowedWithinABound)
{
    u32 const game = procs.start("game.exe");
    procs.hand_on_when_closed(game, -1);
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(closer.calls().size(), 1 + k_successor_closes);
    ASSERT_EQ(procs.running_processes().size(), 1u) << "one link is left for the next pass";

    // The next pass finds it by its rule and follows on.
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(closer.calls().size(), 2 * (1 + k_successor_closes));
}

TEST_F(WatchPass, SavesEveryTenthPass)
{
    procs.start("notes.exe");
    for (int i = 1; i < 10; ++i) {
        pass();
        ASSERT_FALSE(saved()) << "pass " << i;
    }
    pass();
    EXPECT_TRUE(saved());
    EXPECT_EQ(counter, 10u);
}

TEST_F(WatchPass, FirstPassSealsBrowsersThatDoNotRun)
{
    guard.engine.saved.browsers_sealed = false;
    u32 firefox = procs.start("firefox.exe");
    pass();
    EXPECT_TRUE(procs.running(firefox));
    EXPECT_TRUE(guard.engine.saved.browsers_sealed);
    EXPECT_EQ(guard.engine.saved.sealed.size(), 6u); // Game and five browsers
    EXPECT_EQ(find_app_rule(guard.engine.saved.sealed, "Firefox"), nullptr);
}

TEST_F(WatchPass, TakesTheClockFromTheGuard)
{
    guard.engine.saved.level = Level::Firm;
    guard.engine.saved.lock_until = clock.now_ms() + 1000;
    EXPECT_TRUE(lock_in_force(guard));
    clock.advance(1000);
    EXPECT_FALSE(lock_in_force(guard));
    guard.engine.saved.level = Level::Locked;
    EXPECT_TRUE(lock_in_force(guard));
    guard.engine.saved.level = Level::Gentle;

    // A weekly range counts from the minute the last pass stored, not before.
    guard.engine.saved.schedule = { Window { 0x7F, 0, 0 } };
    EXPECT_FALSE(lock_in_force(guard));
    pass();
    EXPECT_TRUE(lock_in_force(guard));
    EXPECT_EQ(guard.engine.last_tick_at, clock.now_ms());
}

TEST(ProcessName, RefreshesOneProcessWhenItIsNotKnownYet)
{
    FakeProcessTable procs;
    u32 game = procs.start("Game.EXE");
    u32 odd = procs.start("bad\xFF.exe");
    EXPECT_EQ(process_name(procs, game), "Game.EXE");
    EXPECT_EQ(procs.refreshed_one(), std::vector<u32> { game });
    EXPECT_EQ(process_name(procs, game), "Game.EXE");
    EXPECT_EQ(procs.refreshed_one().size(), 1u) << "a known process needs no refresh";
    EXPECT_EQ(process_name(procs, odd), "bad\xEF\xBF\xBD.exe");
    EXPECT_EQ(process_name(procs, 4242), std::nullopt);
}

TEST(WatchLoop, EndsAtTheStopCheck)
{
    FakeClock clock;
    FakeProcessTable procs;
    auto guard = std::make_shared<Guard>();
    guard->processes = std::make_unique<ReusingTable>(procs);
    guard->clock = &clock;
    guard->stopping = true;
    std::thread loop([guard] { engine_thread(guard); });
    loop.join();
    EXPECT_EQ(procs.refresh_all_count(), 0);
    EXPECT_EQ(guard.use_count(), 1);
}

}
}
