#include "platform/linux/process_events.h"
#include "tests/support/files.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace dorv::test {
namespace {

using platform::proc::Drained;

TEST(ProcessEvents, ReportTheProcessesThatStartExecAndEnd)
{
    using Kind = platform::proc::ProcessChange::Kind;
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> changes;
    if (events.drain(changes) != platform::proc::Drained::Complete || !events.available())
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    TempDir dir;
    auto const program = copy_sleep(dir.path(), own_program_name("events"));
    auto has = [&changes](Kind kind, pid_t pid) {
        return std::any_of(changes.begin(), changes.end(), [&](platform::proc::ProcessChange const& c) {
            return c.kind == kind && c.pid == static_cast<std::uint32_t>(pid)
                && (kind != Kind::Started || c.parent == static_cast<std::uint32_t>(getpid()));
        });
    };

    changes.clear();
    Child child = Child::exec_on_demand(program);
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(events.drain(changes), Drained::Complete);
    EXPECT_TRUE(has(Kind::Started, child.pid()));

    changes.clear();
    child.exec_now(program);
    EXPECT_EQ(events.drain(changes), Drained::Complete);
    EXPECT_TRUE(has(Kind::Changed, child.pid()));

    changes.clear();
    pid_t const pid = child.pid();
    child.stop();
    EXPECT_EQ(events.drain(changes), Drained::Complete);
    EXPECT_TRUE(has(Kind::Ended, pid));
}

// Every thread that starts and ends queues two events; a storm of them is read in bounded
// drains, the first of which says it is not the whole account.
TEST(ProcessEvents, AStormIsReadInBoundedDrains)
{
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> changes;
    if (events.drain(changes) != platform::proc::Drained::Complete || !events.available())
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    for (int started = 0; started < platform::proc::k_messages_per_drain / 2 + 64;) {
        std::vector<std::thread> batch;
        for (int i = 0; i < 64; ++i, ++started)
            batch.emplace_back([] { });
        for (auto& thread : batch)
            thread.join();
    }
    // Lost only where the rest of the machine's processes, starting and ending meanwhile,
    // overflowed the socket's buffer on top of the storm: not the whole account either.
    EXPECT_NE(events.drain(changes), Drained::Complete) << "one drain read the whole storm";
    int drains = 1;
    while (events.drain(changes) == Drained::Partly && drains < 8)
        ++drains;
    EXPECT_LT(drains, 8) << "the rest was never read";
    EXPECT_TRUE(events.available());
}

}
}
