// The successor search over a scripted machine (a fake /proc, a scripted kernel, a clock that
// moves only while the search waits): what it follows, what it leaves alone, and when it ends.

#include "core/apps/rules.h"
#include "platform/common/successor_rounds.h"
#include "tests/support/scripted_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dorv::test {
namespace {

using platform::ProcessInfo;
using platform::SuccessorSearch;

constexpr char const* k_game = "/games/game.exe";

// A machine where the shell (100) runs game.exe as process 500, listed; a pass is closing it.
// Process 510 runs another program; the table holds it too.
struct Closing : ScriptedMachine {
    explicit Closing(Events events = Events::Kernel, Pins pins = Pins::None)
        : ScriptedMachine(events, pins)
    {
        proc.run(1, "/sbin/init", 1, 0);
        proc.run(100, "/bin/sh", 5, 1);
        proc.run(500, k_game, 10, 100);
        proc.run(510, "/usr/bin/other", 8, 1);
        table->refresh_all();
        search = table->successor_search(runs_program);
        search->closing(*table->find(500));
    }

    // The successors found by the next look, by id, with the deadline a pass gives.
    std::vector<std::uint32_t> next()
    {
        found = search->next(time.now() + std::chrono::milliseconds(250));
        std::vector<std::uint32_t> ids;
        for (ProcessInfo const& p : found)
            ids.push_back(p.pid);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Closes what the last look found: it ends (a zombie, as the killed are until reaped).
    void close_found()
    {
        for (ProcessInfo const& p : found) {
            search->closing(p);
            proc.zombie(p.pid);
        }
    }

    // The link being closed makes its successor `pid` as the hiding chains do, and ends.
    void hands_on(std::uint32_t link, std::uint32_t pid, std::uint32_t parent, std::uint64_t start)
    {
        proc.run(pid, k_game, start, parent);
        kernel->fork(parent, pid);
        proc.zombie(link);
        kernel->exit(link, link);
    }

    std::unique_ptr<SuccessorSearch> search;
    std::vector<ProcessInfo> found;
};

using Ids = std::vector<std::uint32_t>;

// Each link of a chain makes its successor with clone(CLONE_PARENT): a sibling whose parent is
// the shell, no process being closed. It is followed all the same, link by link, with events
// and listing /proc; with events the search ends once the last link has ended, without a wait.
TEST(SuccessorSearch, FollowsAChainOfSiblings)
{
    for (Events events : { Events::Kernel, Events::None }) {
        SCOPED_TRACE(events == Events::Kernel ? "with events" : "listing");
        Closing m(events);
        m.hands_on(500, 501, 100, 11);
        EXPECT_EQ(m.next(), Ids { 501 });
        m.close_found();
        m.hands_on(501, 502, 100, 12);
        EXPECT_EQ(m.next(), Ids { 502 });
        m.close_found();
        EXPECT_EQ(m.next(), Ids {});
        if (events == Events::Kernel) {
            EXPECT_EQ(m.time.waits(), 0) << "every process closed had ended and every event was read";
        }
    }
}

// What a successor is: a process started or exec'd meanwhile that runs the program being
// closed, judged as the rules judge names; whatever runs another program is left alone, a
// child of the program being closed too.
TEST(SuccessorSearch, FollowsWhatRunsTheProgramAndLeavesTheRestAlone)
{
    for (Events events : { Events::Kernel, Events::None }) {
        Closing m(events);
        m.proc.run(510, "/usr/bin/browser", 20, 500); // a child that already runs a browser
        m.kernel->fork(500, 510);
        m.proc.run(511, k_game, 21, 500); // a child not yet running anything else
        m.kernel->fork(500, 511);
        m.proc.run(512, "/games/GAME.EXE", 22, 1); // the same program in other letter case
        m.kernel->fork(1, 512);
        m.proc.run(513, "/games/game.helper.exe", 23, 1); // its helper, as a rule covers
        m.kernel->fork(1, 513);
        m.proc.run(514, "/games/gamer.exe", 24, 500); // a program of a similar name
        m.kernel->fork(500, 514);
        m.proc.zombie(500);
        m.kernel->exit(500, 500);
        EXPECT_EQ(m.next(), (Ids { 511, 512, 513 })) << (events == Events::Kernel ? "with events" : "listing");
        m.close_found();
        EXPECT_EQ(m.next(), Ids {});
    }
}

// A process that turns into the program (an exec) while it is being closed is a successor, an
// old one too; with events only.
TEST(SuccessorSearch, FollowsAProcessThatExecsTheProgram)
{
    Closing m;
    m.proc.exec(100, k_game);
    m.kernel->exec(100);
    m.proc.zombie(500);
    EXPECT_EQ(m.next(), Ids { 100 });
}

// The kernel stamps a process's start a moment before it reports the fork; however far apart
// the two are, the process reported is judged by its name.
TEST(SuccessorSearch, AStartFarFromItsReportIsJudgedAllTheSame)
{
    Closing m;
    m.proc.run(501, k_game, 11, 100);
    m.kernel->fork(100, 501, 987'654'321'000);
    m.proc.zombie(500);
    EXPECT_EQ(m.next(), Ids { 501 });
}

// The table follows the kernel's changes while a search looks at them too (it never refreshes
// during a search, but should it): the changes the search had read are gone from the table's
// account, which it can then no longer count on, so it lists /proc, and finds what came since.
TEST(SuccessorSearch, ChangesTheTableFollowedMeanwhileAreNotReadPastTheirEnd)
{
    Closing m;
    m.proc.run(520, "/usr/bin/other", 11, 100);
    m.kernel->fork(100, 520);
    m.proc.run(521, "/usr/bin/other", 12, 100);
    m.kernel->fork(100, 521);
    m.hands_on(500, 501, 100, 13);
    EXPECT_EQ(m.next(), Ids { 501 });
    m.close_found();
    m.table->refresh_all();
    m.proc.run(502, k_game, 14, 100);
    m.kernel->fork(100, 502);
    EXPECT_EQ(m.next(), Ids { 502 });
}

// An id closed earlier in the pass that a new link takes is a new process: it is followed too.
TEST(SuccessorSearch, AnIdReusedWithinThePassIsFollowedAgain)
{
    Closing m;
    m.hands_on(500, 501, 100, 11);
    EXPECT_EQ(m.next(), Ids { 501 });
    m.close_found();
    m.kernel->exit(501, 501);
    m.proc.reuse(501, k_game, 15, 100);
    m.kernel->fork(100, 501);
    EXPECT_EQ(m.next(), Ids { 501 }) << "the new process under the old id was taken for the closed one";
    EXPECT_EQ(m.found.at(0).start_time, 15u);
}

// A process being closed whose id another process took before the close is not waited for:
// that process is not it, and ends when it likes.
TEST(SuccessorSearch, AnIdTakenByAnotherProcessIsNotWaitedFor)
{
    Closing m;
    auto target = *m.table->find(500);
    m.proc.reuse(500, "/usr/bin/other", 40, 1);
    m.search = m.table->successor_search(runs_program);
    m.search->closing(target);
    EXPECT_EQ(m.next(), Ids {});
    EXPECT_EQ(m.time.waits(), 0) << "the search waited for a process that took the id";
}

// A process being closed that runs on is waited for, up to the pass's deadline.
TEST(SuccessorSearch, AProcessThatRunsOnIsWaitedForUntilTheDeadline)
{
    Closing m;
    EXPECT_EQ(m.next(), Ids {});
    EXPECT_GE(m.time.waited(), std::chrono::milliseconds(250));
}

// A listing is no snapshot: a link may be made while it lists and not show. Without events,
// and after a lost event (the events can no longer be counted on to tell of every link), the
// search lists again until listings have found nothing for a while, and finds a link that
// shows only at the third listing.
TEST(SuccessorSearch, ListingsFindNothingForAWhileBeforeTheSearchEnds)
{
    for (bool const lost_event : { false, true }) {
        SCOPED_TRACE(lost_event ? "after a lost event" : "without events");
        Closing m(lost_event ? Events::Kernel : Events::None);
        if (lost_event)
            m.kernel->overflow();
        m.proc.zombie(500);
        m.kernel->exit(500, 500);
        m.time.on_wait = [&](int waits) {
            if (waits == 2)
                m.proc.run(501, k_game, 11, 100);
        };
        EXPECT_EQ(m.next(), Ids { 501 }) << "the search ended without its quiet period";
        m.close_found();
        m.time.on_wait = nullptr;
        EXPECT_EQ(m.next(), Ids {});
        EXPECT_GE(m.time.waited(), platform::k_quiet_looks);
    }
}

// A lost event leaves the search unable to count on the events: it lists /proc from then on
// and finds the link whose fork it never heard of.
TEST(SuccessorSearch, AfterALostEventTheSearchLists)
{
    Closing m;
    m.proc.run(501, k_game, 11, 100);
    m.kernel->overflow();
    m.proc.zombie(500);
    EXPECT_EQ(m.next(), Ids { 501 });
    m.search.reset();
    m.table->refresh_all();
    EXPECT_EQ(m.table->counts().full_listings, 2u) << "the table lists too at its next refresh";
}

// Without events a listing judges what the table does not hold. A link that takes the id of a
// process the table holds (one that ended meanwhile) is another process, in a new folder: it
// is judged, not taken for the process held.
TEST(SuccessorSearch, ALinkUnderAnIdTheTableHoldsIsFoundByItsNewFolder)
{
    Closing m(Events::None);
    ASSERT_EQ(m.name_of(510), "other");
    m.proc.reuse(510, k_game, 11, 100);
    m.proc.zombie(500);
    EXPECT_EQ(m.next(), Ids { 510 }) << "the link was taken for the process the table holds under its id";
    EXPECT_EQ(m.found.at(0).start_time, 11u);
}

// Where processes can be pinned, the search pins each one it closes and learns of its end from
// the pin, not by reading it again; it lets go of every pin when it is done.
TEST(SuccessorSearch, PinnedProcessesAreSeenToEndThroughTheirPins)
{
    Closing m(Events::Kernel, Pins::Taken);
    EXPECT_EQ(m.proc.pins_held(), 1) << "the process being closed is not pinned";
    m.hands_on(500, 501, 100, 11);
    EXPECT_EQ(m.next(), Ids { 501 });
    m.close_found();
    m.proc.run(502, k_game, 12, 100);
    m.kernel->fork(100, 502);
    EXPECT_EQ(m.next(), Ids { 502 });
    // This link ends a while after it is closed.
    m.search->closing(m.found.at(0));
    EXPECT_EQ(m.proc.pins_held(), 1) << "a pin is held for anything but the link that runs on";
    m.time.on_wait = [&](int waits) {
        if (waits == 3)
            m.proc.zombie(502);
    };
    EXPECT_EQ(m.next(), Ids {});
    EXPECT_EQ(m.time.waits(), 3) << "the search waited past the end its pin showed";
    m.search.reset();
    EXPECT_EQ(m.proc.pins_held(), 0) << "the search kept a pin";
}

// A process whose close was refused is no longer the search's: it is not waited for.
TEST(SuccessorSearch, ARefusedCloseIsNotWaitedFor)
{
    Closing m;
    m.search->refused(500);
    EXPECT_EQ(m.next(), Ids {});
    EXPECT_EQ(m.time.waits(), 0);
}

}
}
