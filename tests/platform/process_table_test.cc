#include "platform/linux/proc_files.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"
#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace dorv::test {
namespace {

using platform::CloseResult;

// Waits (bounded) until the kernel shows `pid` as a zombie.
bool wait_for_zombie(pid_t pid)
{
    for (int i = 0; i < 2000; ++i) {
        std::string stat;
        if (platform::proc::read_small_file(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str(), stat)) {
            auto close_paren = stat.rfind(')');
            if (close_paren != std::string::npos && stat.compare(close_paren, 4, ") Z ") == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ProcStat, CountsFieldsFromTheLastParenthesis)
{
    struct Case {
        char const* text;
        char const* comm;
        std::uint64_t start;
    };
    // Fields 3..21 are filler here; field 22 is the start time.
    std::string tail = " S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 ";
    Case cases[] = {
        { "1 (sleep)", "sleep", 12345 },
        { "2 (a b) (c))", "a b) (c)", 7 },
        { "3 ()", "", 0 },
        { "4 (x) S y)", "x) S y", 18446744073709551615ull },
    };
    for (auto const& c : cases) {
        std::string text = std::string(c.text) + tail + std::to_string(c.start) + " 1000 200\n";
        auto fields = platform::proc::parse_stat(text);
        ASSERT_TRUE(fields) << c.text;
        EXPECT_EQ(fields->comm, c.comm);
        EXPECT_EQ(fields->start_time, c.start);
    }
    EXPECT_FALSE(platform::proc::parse_stat("5 (short) S 1 2 3"));
    EXPECT_FALSE(platform::proc::parse_stat("no parenthesis at all"));
    EXPECT_FALSE(platform::proc::parse_stat("6 (x)" + tail + "notanumber 1"));
}

TEST(ProcessTable, SeesAChildWithItsNamePathAndStartTime)
{
    TempDir dir;
    std::string const name = own_program_name("game");
    Sleeper child(dir.path(), name);
    auto pid = static_cast<std::uint32_t>(child.pid());
    auto table = platform::make_process_table();
    EXPECT_TRUE(table->list().empty());

    table->refresh_all();
    auto found = table->find(pid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, name);
    EXPECT_EQ(found->path, child.path().string());
    auto stat = platform::proc::read_stat(-1, pid);
    ASSERT_TRUE(stat);
    EXPECT_EQ(found->start_time, stat->start_time);

    // The list is ordered by id and holds ourselves too.
    auto all = table->list();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto const& a, auto const& b) { return a.pid < b.pid; }));
    EXPECT_TRUE(table->find(static_cast<std::uint32_t>(getpid())));

    child.stop();
    table->refresh_all();
    EXPECT_FALSE(table->find(pid));
}

TEST(ProcessTable, RefreshOneAddsAndDropsASingleProcess)
{
    TempDir dir;
    auto table = platform::make_process_table();
    std::string const name = own_program_name("one");
    Sleeper child(dir.path(), name);
    auto pid = static_cast<std::uint32_t>(child.pid());

    EXPECT_FALSE(table->find(pid));
    table->refresh_one(pid);
    ASSERT_TRUE(table->find(pid));
    EXPECT_EQ(table->find(pid)->name, name);
    EXPECT_EQ(table->list().size(), 1u);

    child.stop();
    table->refresh_one(pid);
    EXPECT_FALSE(table->find(pid));
    EXPECT_TRUE(table->list().empty());
}

TEST(ProcessTable, ADeletedProgramFileKeepsItsName)
{
    TempDir dir;
    std::string const name = own_program_name("gone");
    Sleeper child(dir.path(), name);
    std::filesystem::remove(child.path());
    auto table = platform::make_process_table();
    table->refresh_all();
    auto found = table->find(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, name);
    EXPECT_EQ(found->path, child.path().string());
}

TEST(ProcessTable, AProcessWithoutAProgramFileGoesByItsCommandName)
{
    // A zombie has no exe link left; the table falls back to the command name.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(0);
    ASSERT_TRUE(wait_for_zombie(pid));
    auto table = platform::make_process_table();
    table->refresh_all();
    auto found = table->find(static_cast<std::uint32_t>(pid));
    auto self = platform::proc::read_stat(-1, static_cast<std::uint32_t>(getpid()));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(found);
    ASSERT_TRUE(self);
    EXPECT_EQ(found->name, self->comm);
    EXPECT_EQ(found->path, "");
}

TEST(ProcessCloser, KillsTheProcessThatWasSeen)
{
    TempDir dir;
    Sleeper child(dir.path(), own_program_name("sealed"));
    auto table = platform::make_process_table();
    table->refresh_all();
    auto seen = table->find(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(seen);

    EXPECT_EQ(platform::close_process(seen->pid, seen->start_time), CloseResult::Closed);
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
