// The process table over a scripted machine, for processes of wine's loader: the search of their
// maps for the image wine loaded as their main program, how much of it one refresh does, and
// noticing another program run in the same process, with the kernel's events and without.

#include "tests/support/scripted_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace dorv::test {
namespace {

using namespace std::string_literals;

constexpr std::uint64_t k_exe_base = 0x140000000;

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string maps_line(std::uint64_t at, std::string_view perms, std::string_view path)
{
    return hex(at) + "-" + hex(at + 0x1000) + " " + std::string(perms) + " 00000000 fe:00 77                         "
        + std::string(path) + "\n";
}

// The maps of a program wine loaded from `image` at its image base.
std::string image_maps(std::string const& image) { return maps_line(k_exe_base, "r--p", image) + maps_line(k_exe_base + 0x1000, "r-xp", ""); }

// `count` shared views of a file named x.exe, as a process may keep (they name nothing).
std::string shared_views(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += maps_line(0x110000000 + static_cast<std::uint64_t>(i) * 0x10000, "r--s", "/tmp/x.exe");
    return text;
}

// A machine that runs wine's loader from a file of its own (the table tells an exec of it by the
// file and the memory's layout).
struct WineMachine : ScriptedMachine {
    explicit WineMachine(Events events, std::size_t budget = platform::proc::k_wine_look_budget)
        : ScriptedMachine(events, Pins::None, budget)
    {
        std::ofstream(loader) << "wine";
        proc.run(1, "/sbin/init", 1, 0);
        proc.run(100, "/bin/sh", 5);
        table->refresh_all();
    }

    // Process `pid` runs wine's loader, asked to run `arguments` (after the loader), in the
    // environment `environment`, with the maps `maps`; started now, with its fork reported.
    void start(std::uint32_t pid, std::string const& arguments, std::string const& environment, std::string const& maps)
    {
        proc.run(pid, loader, 10 + pid, 100);
        files(pid, arguments, environment, maps);
        kernel->fork(100, pid);
    }
    void files(std::uint32_t pid, std::string const& arguments, std::string const& environment, std::string const& maps)
    {
        proc.write_file(pid, "cmdline", loader + '\0' + arguments);
        proc.write_file(pid, "environ", environment);
        proc.write_file(pid, "maps", maps);
    }
    std::vector<std::string> names_of(std::uint32_t pid) const
    {
        auto found = table->find(pid);
        if (!found)
            return {};
        std::vector<std::string> names { found->name };
        names.insert(names.end(), found->other_names.begin(), found->other_names.end());
        return names;
    }
    unsigned looks() const { return table->counts().wine_looks; }

    std::string loader = proc.path() + "/wine64";
};

using Names = std::vector<std::string>;

constexpr std::array<Events, 2> k_both { Events::Kernel, Events::None };

char const* way(Events events) { return events == Events::Kernel ? "with events" : "listing"; }

// A program a Windows program started with only options: nothing names it until its image is
// mapped at the range wine reserved for it, searched for until then; once found, neither is it
// searched again nor read again, whatever it maps and does.
TEST(WineTable, AProcessIsSearchedUntilItsMainImageIsFoundAndNoMore)
{
    for (Events events : k_both) {
        SCOPED_TRACE(way(events));
        WineMachine m(events);
        std::string const reserved = "WINEPRELOADRESERVE=140000000-140021000\0"s;
        m.start(500, "-windowed\0"s, reserved, shared_views(3));
        m.table->refresh_all();
        EXPECT_EQ(m.names_of(500), Names { "wine64" });
        unsigned const looks = m.looks();
        EXPECT_GE(looks, 1u);

        m.proc.write_file(500, "maps", shared_views(3) + image_maps("/games/game.exe"));
        m.proc.touch(500);
        m.table->refresh_all();
        EXPECT_EQ(m.names_of(500), Names { "game.exe" });
        EXPECT_EQ(m.looks(), looks + 1);

        unsigned const reads = m.table->counts().reads;
        m.proc.write_file(500, "maps", maps_line(0x110000000, "r--p", "/games/other.exe") + image_maps("/games/game.exe"));
        for (int i = 0; i < 3; ++i) {
            m.proc.touch(500);
            m.table->refresh_all();
        }
        EXPECT_EQ(m.names_of(500), Names { "game.exe" });
        EXPECT_EQ(m.looks(), looks + 1) << "a process whose main image was found was searched again";
        EXPECT_EQ(m.table->counts().reads, reads) << "a process whose main image was found was read again";
    }
}

// A process whose main image is not found is searched again only once its memory shows it may
// have mapped something since: one that keeps what it maps, however much, costs one search.
TEST(WineTable, AProcessIsSearchedAgainOnlyWhenItMayHaveMappedSomething)
{
    for (Events events : k_both) {
        SCOPED_TRACE(way(events));
        WineMachine m(events);
        m.start(500, "C:\\x.exe\0"s, "HOME=/root\0"s, shared_views(1000));
        m.table->refresh_all();
        unsigned const looks = m.looks();
        for (int i = 0; i < 3; ++i)
            m.table->refresh_all();
        EXPECT_EQ(m.looks(), looks) << "a process that changed nothing was searched again";
        m.proc.touch(500);
        m.table->refresh_all();
        EXPECT_EQ(m.looks(), looks + 1);
    }
}

// The memory of processes that started long ago and never settle is looked at in turn, a
// bounded number a refresh; that of one started lately at every refresh.
TEST(WineTable, TheMemoryOfOldUnsettledProcessesIsLookedAtInTurn)
{
    using platform::proc::k_wine_checks_in_turn;
    using platform::proc::k_wine_started_lately;
    std::uint32_t const crowd = static_cast<std::uint32_t>(k_wine_checks_in_turn) + 44;
    WineMachine m(Events::Kernel);
    for (std::uint32_t pid = 1000; pid < 1000 + crowd; ++pid)
        m.start(pid, "-x\0"s, ""s, shared_views(1));
    for (std::uint64_t i = 0; i <= k_wine_started_lately; ++i)
        m.table->refresh_all();
    ASSERT_EQ(m.looks(), crowd);

    auto looks_of_a_refresh = [&] {
        unsigned const before = m.looks();
        m.table->refresh_all();
        return m.looks() - before;
    };
    for (std::uint32_t pid = 1000; pid < 1000 + crowd; ++pid)
        m.proc.touch(pid);
    EXPECT_EQ(looks_of_a_refresh(), k_wine_checks_in_turn);
    m.start(2000, "-x\0"s, ""s, shared_views(1));
    EXPECT_EQ(looks_of_a_refresh(), crowd - k_wine_checks_in_turn + 1) << "those waiting longest, and the new one";
    m.proc.touch(2000);
    EXPECT_EQ(looks_of_a_refresh(), 1u) << "the new one, at every refresh";
    EXPECT_EQ(looks_of_a_refresh(), 0u);
}

// Many processes that map a great deal, keep changing their memory and whose main image is never
// found cost a refresh no more than the budget (and one search): they are searched in turn,
// those searched least often first, so a process started meanwhile is searched at once, and one
// whose image comes later is named at the next refresh.
TEST(WineTable, WhatTheSearchesReadIsBoundedARefreshAndTheLeastSearchedComeFirst)
{
    constexpr std::size_t k_budget = 256 * 1024;
    for (Events events : k_both) {
        SCOPED_TRACE(way(events));
        WineMachine m(events, k_budget);
        std::string const views = shared_views(1000);
        for (std::uint32_t pid = 500; pid < 520; ++pid)
            m.start(pid, "C:\\x.exe\0"s, "HOME=/root\0"s, views);
        auto refresh = [&](int i) {
            std::size_t const read_before = m.table->counts().wine_look_bytes;
            for (std::uint32_t pid = 500; pid < 520; ++pid)
                m.proc.touch(pid);
            m.table->refresh_all();
            std::size_t const read = m.table->counts().wine_look_bytes - read_before;
            EXPECT_LE(read, k_budget + views.size() + 64) << "refresh " << i;
        };
        for (int i = 0; i < 12; ++i)
            refresh(i);
        EXPECT_GE(m.looks(), 20u * 2) << "every process is searched in turn";

        // A Windows program started with only options beside them, whose image wine maps
        // after the first search.
        m.start(600, "-windowed\0"s, "WINEPRELOADRESERVE=140000000-140021000\0"s, views);
        refresh(12);
        EXPECT_EQ(m.names_of(600), Names { "wine64" });
        m.proc.write_file(600, "maps", views + image_maps("/games/game.exe"));
        m.proc.touch(600);
        refresh(13);
        EXPECT_EQ(m.names_of(600), Names { "game.exe" }) << "the process started last waited for the others";
    }
}

// Another program run in the same process, by an exec of the very loader file: with the
// kernel's events the exec is reported, and without them the memory laid out anew shows it,
// also in a fork's child read while it was still a copy of its parent.
TEST(WineTable, AnotherProgramRunInTheSameProcessIsNamedAtTheNextRefresh)
{
    for (Events events : k_both) {
        SCOPED_TRACE(way(events));
        WineMachine m(events);
        std::string const environment = "WINEPRELOADRESERVE=140000000-140021000\0"s;
        m.start(500, "C:\\Games\\first.exe\0"s, environment, image_maps("/games/first.exe"));
        m.table->refresh_all();
        m.table->refresh_all();
        EXPECT_EQ(m.names_of(500), Names { "first.exe" });

        // A copy of it (a fork) that has not run anything else yet.
        m.proc.run(501, m.loader, 600, 500);
        m.files(501, "C:\\Games\\first.exe\0"s, environment, image_maps("/games/first.exe"));
        m.kernel->fork(500, 501);
        m.table->refresh_all();
        EXPECT_EQ(m.names_of(501), Names { "first.exe" });

        for (std::uint32_t pid : { 500u, 501u }) {
            m.proc.exec(pid, m.loader);
            m.files(pid, "C:\\Games\\second.exe\0"s, environment, image_maps("/games/second.exe"));
            m.kernel->exec(pid);
        }
        m.table->refresh_all();
        EXPECT_EQ(m.names_of(500), Names { "second.exe" });
        EXPECT_EQ(m.names_of(501), Names { "second.exe" });
    }
}

// Arguments longer than a path wine could open a program by (which Windows' reading of a path
// may make short again) are read whole by a search, as its budget allows; the first read of the
// process reads no more than that path.
TEST(WineTable, ArgumentsTooLongToReadAtOnceAreReadWholeByASearch)
{
    std::string long_argument = "C:\\Games\\";
    for (int i = 0; i < 20000; ++i)
        long_argument += "x\\..\\";
    long_argument += "game.exe"s + '\0';
    for (Events events : k_both) {
        SCOPED_TRACE(way(events));
        for (std::size_t budget : { std::size_t(0), platform::proc::k_wine_look_budget }) {
            WineMachine m(events, budget);
            m.start(500, long_argument, "HOME=/root\0"s, shared_views(3));
            m.table->refresh_all();
            EXPECT_EQ(m.names_of(500), Names { budget == 0 ? "wine64" : "game.exe" });
            if (budget != 0) {
                EXPECT_GE(m.table->counts().wine_look_bytes, long_argument.size());
            }
        }
    }
}

// A process under several names: what its arguments name and what wine loaded, where they
// differ; both stay while the same program runs.
TEST(WineTable, AProcessRunsUnderWhatItsArgumentsNameAndWhatWineLoaded)
{
    for (Events events : k_both) {
        SCOPED_TRACE(way(events));
        WineMachine m(events);
        m.start(500, "C:\\Games\\notes.exe\0"s, "WINEPRELOADRESERVE=140000000-140021000\0"s, image_maps("/games/game.exe"));
        m.table->refresh_all();
        m.table->refresh_all();
        EXPECT_EQ(m.names_of(500), (Names { "game.exe", "notes.exe" }));
    }
}

}
}
