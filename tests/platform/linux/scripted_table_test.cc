// The process table and the kernel's event reader driven by a scripted kernel over a fake /proc:
// what each kind of event must do to the table, and when the table must list /proc instead.

#include "tests/support/scripted_machine.h"

#include <gtest/gtest.h>

namespace dorv::test {
namespace {

using platform::proc::Drained;
using platform::proc::ProcessChange;
using platform::proc::ProcessEvents;
using Kind = ProcessChange::Kind;

// A machine with a shell (100) under init (1), listed once.
struct Listed : ScriptedMachine {
    Listed()
    {
        proc.run(1, "/sbin/init", 1, 0);
        proc.run(100, "/bin/sh", 5);
        table->refresh_all();
        EXPECT_EQ(table->counts().full_listings, 1u);
    }
    unsigned listings() const { return table->counts().full_listings; }
};

TEST(ScriptedTable, FollowsForksSiblingsExecsRenamesAndEndsWithoutAListing)
{
    Listed m;
    // A fork, and a sibling of its own made with clone(CLONE_PARENT): its parent is the shell.
    m.proc.run(500, "/games/game.exe", 10, 100);
    m.kernel->fork(100, 500);
    m.proc.run(501, "/games/game.exe", 11, 100);
    m.kernel->fork(100, 501);
    m.table->refresh_all();
    EXPECT_EQ(m.name_of(500), "game.exe");
    EXPECT_EQ(m.name_of(501), "game.exe");

    m.proc.exec(500, "/usr/bin/other");
    m.kernel->exec(500);
    unsigned const reads = m.table->counts().reads;
    m.kernel->rename(501, 501);
    m.table->refresh_all();
    EXPECT_EQ(m.name_of(500), "other");
    EXPECT_EQ(m.table->counts().reads, reads + 2) << "the exec'd and the renamed process are read again, and only they";

    m.proc.end(501);
    m.kernel->exit(501, 501);
    m.table->refresh_all();
    EXPECT_EQ(m.name_of(501), "");
    EXPECT_EQ(m.listings(), 1u);
}

// Threads start, rename themselves and end all the time; none of it is a process's doing. (In
// /proc a thread's id opens as a process's folder would, though no listing shows it.)
TEST(ScriptedTable, ThreadsAreNoProcesses)
{
    Listed m;
    m.proc.run(600, "/games/game.exe", 10, 100);
    m.kernel->fork(100, 600);
    m.table->refresh_all();
    unsigned const reads = m.table->counts().reads;

    m.proc.run(601, "/games/game.exe", 10, 100);
    m.kernel->thread(600, 601);
    m.kernel->rename(600, 601);
    m.kernel->exit(600, 601);
    m.table->refresh_all();
    EXPECT_EQ(m.name_of(601), "") << "a thread was taken for a process";
    EXPECT_EQ(m.table->counts().reads, reads) << "a thread's doings had a process read again";

    // What the reader makes of them, before any table.
    auto kernel = std::make_shared<KernelScript>();
    ProcessEvents events(kernel->link());
    kernel->thread(600, 602);
    kernel->rename(600, 602);
    kernel->exit(600, 602);
    kernel->forged_fork(1, 700);
    std::vector<ProcessChange> changes;
    EXPECT_EQ(events.drain(changes), Drained::Complete);
    EXPECT_TRUE(changes.empty()) << changes.size() << " changes, the first of process " << changes[0].pid;
}

// An id whose process ended and passed to a new one between two refreshes names the new one.
TEST(ScriptedTable, AnIdReusedWithinAPassIsReadAsTheNewProcess)
{
    Listed m;
    m.proc.run(500, "/games/game.exe", 10, 100);
    m.kernel->fork(100, 500);
    m.table->refresh_all();
    m.kernel->exit(500, 500);
    m.proc.reuse(500, "/usr/bin/other", 20, 1);
    m.kernel->fork(1, 500);
    m.table->refresh_all();
    ASSERT_TRUE(m.table->find(500));
    EXPECT_EQ(m.table->find(500)->name, "other");
    EXPECT_EQ(m.table->find(500)->start_time, 20u);
    EXPECT_EQ(m.listings(), 1u);
}

// Whatever may have lost an event brings a listing at the next refresh, and it sees what no
// event reported: the kernel's overflow, and a drain cut short for good.
TEST(ScriptedTable, ALostOrUnfinishedAccountBringsAListing)
{
    Listed m;
    m.proc.run(500, "/games/game.exe", 10, 100); // its fork was lost
    m.kernel->overflow();
    m.table->refresh_all();
    EXPECT_EQ(m.listings(), 2u);
    EXPECT_EQ(m.name_of(500), "game.exe");

    // More than one drain's worth is read on at once: still a complete account.
    for (int i = 0; i < platform::proc::k_messages_per_drain + 10; ++i)
        m.kernel->exit(100, 101);
    m.table->refresh_all();
    EXPECT_EQ(m.listings(), 2u);
    EXPECT_EQ(m.kernel->waiting(), 0u);

    // More than a refresh reads: what is left may hold anything.
    m.proc.run(501, "/games/game.exe", 11, 100); // its fork is queued behind the storm
    for (int i = 0; i < 8 * platform::proc::k_messages_per_drain + 10; ++i)
        m.kernel->exit(100, 101);
    m.kernel->fork(100, 501);
    m.table->refresh_all();
    EXPECT_EQ(m.listings(), 3u) << "a drain cut short was taken for the whole account";
    EXPECT_EQ(m.name_of(501), "game.exe");
}

// A program whose main thread ended runs on in its other threads, and no event tells when they
// end too (the kernel reports their ends as threads'): it is read again at every refresh.
TEST(ScriptedTable, AProgramWhoseMainThreadEndedIsReadAgainUntilItEnds)
{
    Listed m;
    m.proc.run(800, "/games/game.exe", 10, 100);
    m.kernel->fork(100, 800);
    m.table->refresh_all();
    m.proc.leader_ends(800, 801);
    m.kernel->exit(800, 800);
    m.table->refresh_all();
    EXPECT_EQ(m.name_of(800), "game.exe") << "named by its other thread";

    m.proc.end(800);
    m.kernel->exit(800, 801);
    m.table->refresh_all();
    EXPECT_EQ(m.name_of(800), "") << "it ended in its last thread and stayed in the table";
    EXPECT_EQ(m.listings(), 1u);
}

// Without events every refresh lists, and a zombie is no process.
TEST(ScriptedTable, WithoutEventsEveryRefreshLists)
{
    ScriptedMachine m(Events::None);
    m.proc.run(500, "/games/game.exe", 10, 1);
    m.proc.run(501, "/games/game.exe", 11, 1);
    m.table->refresh_all();
    m.proc.zombie(501);
    m.table->refresh_all();
    EXPECT_EQ(m.table->counts().full_listings, 2u);
    EXPECT_EQ(m.name_of(500), "game.exe");
    EXPECT_EQ(m.name_of(501), "");
}

}
}
