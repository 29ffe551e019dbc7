// The process table while it follows the kernel's events: no listing of /proc as long as they
// give a complete account, a listing at once when one may have been lost, and one now and
// then for what no event reports.

#include "platform/linux/proc_table.h"
#include "tests/support/files.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <thread>

namespace dorv::test {
namespace {

using platform::proc::EventSource;
using platform::proc::ProcessChange;
using platform::proc::ProcessEvents;
using platform::proc::TableOptions;

// The kernel's events, or nothing where it serves none.
std::unique_ptr<ProcessEvents> kernel_events()
{
    auto events = std::make_unique<ProcessEvents>();
    std::vector<ProcessChange> changes;
    if (events->drain(changes) != platform::proc::Drained::Complete || !events->available())
        return nullptr;
    return events;
}

// The kernel's events, save that a drain can be made to say that some were lost, as a queue
// that overflowed does.
class LosingEvents final : public EventSource {
public:
    explicit LosingEvents(std::unique_ptr<EventSource> inner)
        : m_inner(std::move(inner))
    {
    }
    void lose_some() { m_lose = true; }
    platform::proc::Drained drain(std::vector<ProcessChange>& changes) override
    {
        std::size_t const before = changes.size();
        auto drained = m_inner->drain(changes);
        if (m_lose) {
            // What the kernel dropped is never seen: nothing of this drain reaches the table.
            changes.resize(before);
            m_lose = false;
            drained = platform::proc::Drained::Lost;
        }
        return drained;
    }
    bool available() const override { return m_inner->available(); }
    int descriptor() const override { return m_inner->descriptor(); }

private:
    std::unique_ptr<EventSource> m_inner;
    bool m_lose { false };
};

std::optional<platform::ProcessInfo> find_path(platform::ProcessTable const& table, std::string const& path)
{
    for (auto const& p : table.list()) {
        if (p.path == path)
            return p;
    }
    return std::nullopt;
}

// A process started (a fork), exec'd, renamed and ended, each between two refreshes, is seen
// right at the next, and not one of those refreshes lists /proc.
TEST(FollowingEvents, AProcessStartedExecdRenamedAndEndedIsSeenWithoutAListing)
{
    auto events = kernel_events();
    if (!events)
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    TempDir dir;
    auto const program = copy_sleep(dir.path(), own_program_name("followed"));
    auto const hider = dir.path() / own_program_name("renamed");
    std::filesystem::copy_file(hiding_program(), hider);
    TableOptions options;
    options.events = std::move(events);
    auto table = platform::proc::make_proc_table(std::move(options));
    table->refresh_all();
    unsigned const listings = table->counts().full_listings;
    ASSERT_EQ(listings, 1u) << "the first refresh lists";

    Child child = Child::exec_on_demand(program);
    ASSERT_GT(child.pid(), 0);
    auto const pid = static_cast<std::uint32_t>(child.pid());
    table->refresh_all();
    auto started = table->find(pid);
    ASSERT_TRUE(started) << "a started process is seen";
    EXPECT_EQ(started->path, exe_link_of(getpid())) << "a fork runs its parent's program";

    child.exec_now(program);
    table->refresh_all();
    ASSERT_TRUE(table->find(pid));
    EXPECT_EQ(table->find(pid)->name, program.filename().string());
    EXPECT_EQ(table->find(pid)->start_time, started->start_time);

    HidingProgram renamed(hider, { "rename", "notes.exe" });
    ASSERT_TRUE(renamed.ready());
    table->refresh_all();
    auto seen = find_path(*table, hider.string());
    ASSERT_TRUE(seen) << "a renamed program is seen";
    EXPECT_EQ(seen->name, hider.filename().string()) << "by its file, not by the name it chose";

    child.stop();
    renamed.end();
    table->refresh_all();
    EXPECT_FALSE(table->find(pid)) << "an ended process is gone";
    EXPECT_FALSE(find_path(*table, hider.string()));

    // All at once between two refreshes: one started, exec'd and renamed, one started and ended.
    HidingProgram again(hider, { "rename", "notes.exe" });
    ASSERT_TRUE(again.ready());
    Child brief = run_program(program);
    pid_t const brief_pid = brief.pid();
    brief.stop();
    table->refresh_all();
    seen = find_path(*table, hider.string());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name, hider.filename().string());
    EXPECT_FALSE(table->find(static_cast<std::uint32_t>(brief_pid)));
    EXPECT_EQ(table->counts().full_listings, listings) << "a refresh listed /proc while the events were complete";
}

// Events that may have been lost bring the listing back at the very next refresh: what they
// would have said is seen all the same.
TEST(FollowingEvents, ALostEventBringsTheListingBackAtTheNextRefresh)
{
    auto kernel = kernel_events();
    if (!kernel)
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    TempDir dir;
    auto losing = std::make_unique<LosingEvents>(std::move(kernel));
    LosingEvents& events = *losing;
    TableOptions options;
    options.events = std::move(losing);
    auto table = platform::proc::make_proc_table(std::move(options));
    table->refresh_all();
    table->refresh_all();
    EXPECT_EQ(table->counts().full_listings, 1u);

    Sleeper unreported(dir.path(), own_program_name("unreported"));
    events.lose_some();
    table->refresh_all();
    EXPECT_EQ(table->counts().full_listings, 2u);
    ASSERT_TRUE(table->find(static_cast<std::uint32_t>(unreported.pid()))) << "the listing sees what the events lost";
    table->refresh_all();
    EXPECT_EQ(table->counts().full_listings, 2u) << "and the events are followed again";

    // The kernel itself drops events when its queue for us is full.
    TableOptions tiny;
    tiny.events = std::make_unique<ProcessEvents>(1);
    auto overflowing = platform::proc::make_proc_table(std::move(tiny));
    overflowing->refresh_all();
    overflowing->refresh_all();
    unsigned const before = overflowing->counts().full_listings;
    for (int i = 0; i < 64; ++i)
        std::thread([] { }).join();
    overflowing->refresh_all();
    EXPECT_EQ(overflowing->counts().full_listings, before + 1) << "an overflow is a lost event";
}

// What no event reports (a program file renamed on disk while it runs) is seen at the listing
// the table makes now and then all the same.
TEST(FollowingEvents, TheListingNowAndThenSeesWhatNoEventReports)
{
    auto events = kernel_events();
    if (!events)
        GTEST_SKIP() << "the kernel serves no process events here (other namespace or no privilege)";
    TempDir dir;
    Sleeper child(dir.path(), own_program_name("before"));
    auto const pid = static_cast<std::uint32_t>(child.pid());
    TableOptions options;
    options.events = std::move(events);
    options.full_listing_every = std::chrono::milliseconds(0);
    auto table = platform::proc::make_proc_table(std::move(options));
    table->refresh_all();
    ASSERT_TRUE(table->find(pid));
    auto const renamed = dir.path() / own_program_name("after");
    std::filesystem::rename(child.path(), renamed);
    table->refresh_all();
    ASSERT_TRUE(table->find(pid));
    EXPECT_EQ(table->find(pid)->name, renamed.filename().string());
    EXPECT_EQ(table->counts().full_listings, 2u);
}

}
}
