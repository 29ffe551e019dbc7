#include "platform/linux/proc_files.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"
#include "tests/support/files.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
    // Kernel threads run no program file: the first of them goes by its command name.
    auto stat = platform::proc::read_stat(-1, 2);
    if (!stat || stat->parent != 0)
        GTEST_SKIP() << "the kernel's threads are not visible in this pid namespace";
    auto table = platform::make_process_table();
    table->refresh_all();
    auto found = table->find(2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, stat->comm);
    EXPECT_EQ(found->path, "");
}

using platform::proc::KernelEvents;

constexpr KernelEvents k_both_ways[] = { KernelEvents::Use, KernelEvents::Ignore };

TEST(ProcessTable, SeesAProgramExecdUnderTheSameId)
{
    for (KernelEvents events : k_both_ways) {
        SCOPED_TRACE(way_name(events));
        TempDir dir;
        std::string const name = own_program_name("execd");
        auto const program = copy_sleep(dir.path(), name);
        Child child = Child::exec_on_demand(program);
        ASSERT_GT(child.pid(), 0);
        auto const pid = static_cast<std::uint32_t>(child.pid());
        auto table = platform::proc::make_proc_table(events);
        table->refresh_all();
        auto before = table->find(pid);
        ASSERT_TRUE(before);
        EXPECT_NE(before->name, name);

        child.exec_now(program);
        table->refresh_all();
        auto after = table->find(pid);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->name, name);
        EXPECT_EQ(after->path, program.string());
        // An exec keeps the process, so it keeps its start time.
        EXPECT_EQ(after->start_time, before->start_time);
    }
}

// A process ends and a new one takes over its id before the next refresh. Running the very same
// program file, nothing but the process's identity tells them apart.
TEST(ProcessTable, SeesAReusedIdAsANewProcess)
{
    struct Case {
        KernelEvents events;
        bool same_program;
    };
    Case const cases[] = {
        { KernelEvents::Use, true },
        { KernelEvents::Use, false },
        { KernelEvents::Ignore, true },
        { KernelEvents::Ignore, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(way_name(c.events)) + (c.same_program ? ", same program" : ", other program"));
        TempDir dir;
        auto const first = copy_sleep(dir.path(), own_program_name("first"));
        auto const second = c.same_program ? first : copy_sleep(dir.path(), own_program_name("second"));
        auto table = platform::proc::make_proc_table(c.events);

        Child child;
        std::optional<platform::ProcessInfo> seen;
        // Another process may grab the freed id first: then try again with a new one.
        for (int attempt = 0; attempt < 5 && child.pid() <= 0; ++attempt) {
            Child old = run_program(first);
            ASSERT_GT(old.pid(), 0);
            table->refresh_all();
            seen = table->find(static_cast<std::uint32_t>(old.pid()));
            ASSERT_TRUE(seen);
            child = reuse_id(old, seen->start_time, second);
            if (child.pid() <= 0 && child.start_error() != EEXIST)
                GTEST_SKIP() << "cannot start a process under a chosen id: " << std::strerror(child.start_error());
        }
        ASSERT_GT(child.pid(), 0);
        ASSERT_EQ(static_cast<std::uint32_t>(child.pid()), seen->pid);

        table->refresh_all();
        auto now = table->find(seen->pid);
        auto stat = platform::proc::read_stat(-1, seen->pid);
        ASSERT_TRUE(now);
        ASSERT_TRUE(stat);
        EXPECT_EQ(now->start_time, stat->start_time);
        EXPECT_NE(now->start_time, seen->start_time);
        EXPECT_EQ(now->path, second.string());
        // The new process is closed; one with the old identity would be refused.
        EXPECT_EQ(platform::close_process(seen->pid, seen->start_time), CloseResult::Refused);
        EXPECT_EQ(platform::close_process(now->pid, now->start_time), CloseResult::Closed);
        auto status = child.wait_for_end(std::chrono::seconds(30));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status));
    }
}

// A process that has ended is gone from the table at once, also while it waits to be reaped
// (a zombie runs nothing that could be closed).
TEST(ProcessTable, AnEndedProcessLeavesTheTableAtOnce)
{
    for (KernelEvents events : k_both_ways) {
        SCOPED_TRACE(way_name(events));
        TempDir dir;
        std::string const name = own_program_name("ending");
        Child child = run_program(copy_sleep(dir.path(), name));
        ASSERT_GT(child.pid(), 0);
        auto const pid = static_cast<std::uint32_t>(child.pid());
        auto table = platform::proc::make_proc_table(events);
        table->refresh_all();
        ASSERT_TRUE(table->find(pid));
        EXPECT_EQ(table->find(pid)->name, name);

        kill(child.pid(), SIGKILL);
        ASSERT_TRUE(wait_for_zombie(child.pid()));
        table->refresh_all();
        EXPECT_FALSE(table->find(pid)) << "a zombie is listed";
        ASSERT_TRUE(child.wait_for_end(std::chrono::seconds(30)));
        table->refresh_all();
        EXPECT_FALSE(table->find(pid));
    }
}

// Programs that hide their name: renamed (the command name is theirs to choose) from a folder
// too deep for the kernel to hand back their exe link, or whose main thread has ended (it no
// longer names a program file). The table names them by their file all the same, and they
// are closed as any other.
TEST(ProcessTable, AProgramThatHidesItsFileIsNamedByItAllTheSame)
{
    TempDir dir;
    DeepFolder deep(dir.path(), 4200);
    for (KernelEvents events : k_both_ways) {
        for (std::string const how : { "deep", "main-ends" }) {
            SCOPED_TRACE(std::string(way_name(events)) + ", " + how);
            std::string const name = own_program_name(how);
            std::optional<HidingProgram> program;
            std::string path;
            if (how == "deep") {
                deep.copy_in(hiding_program(), name);
                path = deep.path() + "/" + name;
                program.emplace(name, std::vector<std::string> { "rename", "notes.exe" }, deep.fd());
            } else {
                path = (dir.path() / name).string();
                std::filesystem::copy_file(hiding_program(), path, std::filesystem::copy_options::overwrite_existing);
                program.emplace(path, std::vector<std::string> { "main-ends", "notes.exe" });
            }
            ASSERT_TRUE(program->ready());
            auto table = platform::proc::make_proc_table(events);
            std::optional<platform::ProcessInfo> seen;
            for (int refresh = 0; refresh < 2; ++refresh) {
                table->refresh_all();
                for (auto const& p : table->list()) {
                    if (p.path == path)
                        seen = p;
                }
                ASSERT_TRUE(seen) << "refresh " << refresh;
                EXPECT_EQ(seen->name, name);
            }
            EXPECT_EQ(platform::close_process(seen->pid, seen->start_time), CloseResult::Closed);
            EXPECT_TRUE(program->ended_within(std::chrono::seconds(30)));
        }
    }
}

// Without change between two refreshes the table reports the same processes either way.
TEST(ProcessTable, KeptEntriesMatchAFreshRead)
{
    TempDir dir;
    Sleeper child(dir.path(), own_program_name("kept"));
    for (KernelEvents events : k_both_ways) {
        SCOPED_TRACE(way_name(events));
        auto kept = platform::proc::make_proc_table(events);
        kept->refresh_all();
        kept->refresh_all();
        auto fresh = platform::proc::make_proc_table(KernelEvents::Ignore);
        fresh->refresh_all();
        auto found = kept->find(static_cast<std::uint32_t>(child.pid()));
        ASSERT_TRUE(found);
        auto again = fresh->find(found->pid);
        ASSERT_TRUE(again);
        EXPECT_EQ(found->name, again->name);
        EXPECT_EQ(found->path, again->path);
        EXPECT_EQ(found->start_time, again->start_time);
        // Ourselves too, although other processes may come and go between the two reads.
        auto self = static_cast<std::uint32_t>(getpid());
        ASSERT_TRUE(kept->find(self));
        EXPECT_EQ(kept->find(self)->path, fresh->find(self)->path);
    }
}

}
}
