/*
 * Tests the process fakes that other tests rely on. The table's view of processes changes only
 * when it is refreshed. The closer checks the start time it is given against the process now at
 * that id. A successor search reports a new process started by one being closed.
 */
#include "tests/support/fake_process_table.h"
#include "core/apps/rules.h"

#include <gtest/gtest.h>

namespace dorv::test {
namespace {

using platform::CloseResult;

TEST(FakeProcessTable, TheTableChangesOnlyOnRefresh)
{
    FakeProcessTable procs;
    // start leaves the process out of the table until a refresh, but add lists it at once. That is
    // why list() holds only work.exe while refresh_all_count stays 1.
    auto game = procs.start("game.exe");
    EXPECT_FALSE(procs.find(game));
    procs.refresh_all();
    ASSERT_TRUE(procs.find(game));
    EXPECT_EQ(procs.find(game)->name, "game.exe");
    EXPECT_EQ(procs.find(game)->path, "C:\\Games\\game.exe");

    procs.stop(game);
    EXPECT_TRUE(procs.find(game)); // until the next refresh
    procs.refresh_one(game);
    EXPECT_FALSE(procs.find(game));
    EXPECT_EQ(procs.refreshed_one(), std::vector<std::uint32_t> { game });

    auto seen = procs.add("work.exe", "/opt/work.exe");
    EXPECT_EQ(procs.list().size(), 1u);
    EXPECT_EQ(procs.list()[0].pid, seen);
    EXPECT_EQ(procs.refresh_all_count(), 1);
}

TEST(FakeProcessCloser, ClosesOnlyTheProcessThatWasSeen)
{
    FakeProcessTable procs;
    FakeProcessCloser closer(procs);
    auto pid = procs.add("game.exe");
    auto seen = *procs.find(pid);

    // The id is reused by another program before the close.
    procs.start_with_pid(pid, "other.exe");
    // The start time seen for game.exe no longer matches the process at that id, so the closer
    // refuses and other.exe keeps running.
    EXPECT_EQ(closer.close(pid, seen.start_time), CloseResult::Refused);
    EXPECT_TRUE(procs.running(pid));

    procs.refresh_all();
    auto now_seen = *procs.find(pid);
    // refuse_all forces Refused even when the start time matches. All four close calls are logged
    // in calls(), but closed_pids holds only the one real close.
    closer.refuse_all(true);
    EXPECT_EQ(closer.close(pid, now_seen.start_time), CloseResult::Refused);
    closer.refuse_all(false);
    EXPECT_EQ(closer.close(pid, now_seen.start_time), CloseResult::Closed);
    EXPECT_FALSE(procs.running(pid));
    EXPECT_EQ(closer.close(pid, now_seen.start_time), CloseResult::Gone);
    EXPECT_EQ(closer.closed_pids(), std::vector<std::uint32_t> { pid });
    EXPECT_EQ(closer.calls().size(), 4u);
}

// A chain hands on when it is closed; the search finds what a process being closed started
// and the table has not seen, once.
TEST(FakeProcessTable, AChainHandsOnWhenClosedAndTheSearchFindsItsSuccessor)
{
    FakeProcessTable procs;
    FakeProcessCloser closer(procs);
    auto game = procs.add("game.exe");
    auto before = procs.start_child(game, "helper.exe");
    procs.refresh_all();
    // This gives game one link: closing it starts one new game.exe child, and closing that child
    // starts nothing.
    procs.hand_on_when_closed(game, 1);
    auto search = procs.successor_search(runs_program);
    // The search is told before the close. next then reports only a child of the closed process
    // that the table has not seen, so helper.exe is left out.
    search->closing(*procs.find(game));
    EXPECT_EQ(closer.close(game, procs.find(game)->start_time), CloseResult::Closed);
    auto found = search->next(std::chrono::steady_clock::now());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].pid, before) << "what the table saw already is no successor";
    EXPECT_EQ(procs.parent_of(found[0].pid), game);
    EXPECT_EQ(found[0].name, "game.exe");
    search->closing(found[0]);
    EXPECT_EQ(closer.close(found[0].pid, found[0].start_time), CloseResult::Closed);
    EXPECT_TRUE(search->next(std::chrono::steady_clock::now()).empty()) << "the chain had one link to hand on";
    EXPECT_TRUE(procs.running(before));
}

}
}
