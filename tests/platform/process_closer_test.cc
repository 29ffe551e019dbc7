/*
 * Checks that close_process kills a process only when the given pid and start time still match
 * what a process table recorded. A match gives Closed, and the child dies by SIGKILL. A reaped pid
 * gives Gone. A start time one tick later or earlier gives Refused and leaves the child running,
 * as does pid 0 with start time 0 through system_process_closer.
 */
#include "platform/process_closer.h"
#include "platform/process_table.h"
#include "tests/support/files.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/wait.h>

namespace dorv::test {
namespace {

using platform::CloseResult;

TEST(ProcessCloser, KillsTheProcessThatWasSeen)
{
    TempDir dir;
    Sleeper child(dir.path(), own_program_name("sealed"));
    auto table = platform::make_process_table();
    table->refresh_all();
    auto seen = table->find(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(seen);

    EXPECT_EQ(platform::close_process(seen->pid, seen->start_time), CloseResult::Closed);
    // wait reaps the child, so the second close_process below finds no process under the id.
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // Reaped: the id names nothing any more.
    EXPECT_EQ(platform::close_process(seen->pid, seen->start_time), CloseResult::Gone);
}

TEST(ProcessCloser, RefusesWhenTheIdNowNamesAnotherProcess)
{
    TempDir dir;
    Sleeper child(dir.path(), own_program_name("other"));
    auto table = platform::make_process_table();
    table->refresh_all();
    auto seen = table->find(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(seen);

    // Another start time under the same id stands for a reused id.
    EXPECT_EQ(platform::close_process(seen->pid, seen->start_time + 1), CloseResult::Refused);
    EXPECT_EQ(platform::close_process(seen->pid, seen->start_time - 1), CloseResult::Refused);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(platform::system_process_closer().close(0, 0), CloseResult::Refused);
}

}
}
