#include "platform/linux/process_events.h"
#include "tests/support/files.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace dorv::test {
namespace {

TEST(ProcessEvents, ReportTheProcessesThatStartExecAndEnd)
{
    using Kind = platform::proc::ProcessChange::Kind;
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> changes;
    if (!events.drain(changes) || !events.available())
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    TempDir dir;
    auto const program = copy_sleep(dir.path(), own_program_name("events"));
    auto has = [&changes](Kind kind, pid_t pid) {
        platform::proc::ProcessChange const wanted { kind, static_cast<std::uint32_t>(pid) };
        return std::find(changes.begin(), changes.end(), wanted) != changes.end();
    };

    changes.clear();
    Child child = Child::exec_on_demand(program);
    ASSERT_GT(child.pid(), 0);
    EXPECT_TRUE(events.drain(changes));
    EXPECT_TRUE(has(Kind::Started, child.pid()));

    changes.clear();
    child.exec_now(program);
    EXPECT_TRUE(events.drain(changes));
    EXPECT_TRUE(has(Kind::Changed, child.pid()));

    changes.clear();
    pid_t const pid = child.pid();
    child.stop();
    EXPECT_TRUE(events.drain(changes));
    EXPECT_TRUE(has(Kind::Ended, pid));
}

// Every thread that starts and ends queues two events; a storm of them is read in bounded
// drains, the first of which says it is not the whole account.
TEST(ProcessEvents, AStormIsReadInBoundedDrains)
{
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> changes;
    if (!events.drain(changes) || !events.available())
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    for (int started = 0; started < platform::proc::k_messages_per_drain / 2 + 64;) {
        std::vector<std::thread> batch;
        for (int i = 0; i < 64; ++i, ++started)
            batch.emplace_back([] { });
        for (auto& thread : batch)
            thread.join();
    }
    EXPECT_FALSE(events.drain(changes)) << "one drain read the whole storm";
    int drains = 1;
    while (!events.drain(changes) && drains < 8)
        ++drains;
    EXPECT_LT(drains, 8) << "the rest was never read";
    EXPECT_TRUE(events.available());
}

}
}
