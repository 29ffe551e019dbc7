#include "app/system/linux/desktop_entries.h"
#include "app/system/linux/program_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bounded wait for something a real child process does.
template<typename Predicate>
bool eventually(Predicate done)
{
    auto const until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Launch : public ::testing::Test {
protected:
    test::TempDir m_temp { "launch" };
    fs::path const dir = m_temp.path();

    void SetUp() override
    {
        fs::create_directories(dir / "bin");
        // Programs looked up by name come from our own folder first, and the desktop's entries
        // only from ours: the user's folder, then one system folder.
        static std::string const original_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", ((dir / "bin").string() + ":" + original_path).c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "home").string().c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir / "system").string().c_str(), 1);
    }
    // A program that writes its own name and arguments into `marker` and ends.
    fs::path program(fs::path const& where, fs::path const& marker, fs::perms perms = fs::perms::owner_all)
    {
        std::ofstream out(where);
        out << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > '" << marker.string() << "'\n";
        out.close();
        fs::permissions(where, perms);
        return where;
    }

    bool marked(fs::path const& marker) { return eventually([&] { return !test::read_text(marker).empty(); }); }

    // An application entry in the user's ("home") or the system's data folder.
    void entry(std::string const& where, std::string const& id, std::string const& body)
    {
        fs::path const file = dir / where / "applications" / (id + ".desktop");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << id << "\n" << body;
    }
};

TEST_F(Launch, StartsAnExistingPathDirectlyWithNoArguments)
{
    fs::path const marker = dir / "marker";
    fs::path const path = program(dir / "Game Folder.exe", marker);
    auto const started = start_program("game.exe", path.string());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(marked(marker));
    EXPECT_EQ(test::read_text(marker), path.string() + "|");
}

TEST_F(Launch, FollowsALinkToTheProgram)
{
    fs::path const marker = dir / "marker";
    program(dir / "real", marker);
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(launch_program("x.exe", (dir / "link").string()));
    EXPECT_TRUE(marked(marker));
}

TEST_F(Launch, ByNameStartsTheDesktopsEntryForTheNameWithoutItsExeEnding)
{
    struct Case {
        std::string exe;
        std::optional<std::string> path;
        std::string id;
        std::string exec;
        std::string expected; // what the program writes: its own path | its arguments
    };
    fs::path const bin = dir / "bin";
    // Absent, empty and vanished paths all fall back to the name; field codes are dropped.
    for (auto const& [exe, path, id, exec, expected] : std::initializer_list<Case> {
             { "dorvprog.exe", std::nullopt, "dorvprog", "dorvprog %U", (bin / "dorvprog").string() + "|" },
             { "DorvProg.EXE", std::string(), "dorvprog", "dorvprog --new-window %f", (bin / "dorvprog").string() + "|--new-window" },
             { "dorvprog", "/nonexistent/dorv/moved.exe", "dorvprog", "dorvprog", (bin / "dorvprog").string() + "|" },
             { "tool.exe.exe", std::nullopt, "tool.exe", "tool.exe", (bin / "tool.exe").string() + "|" },
             // Known by its id, it may run a program of another name, quoted, from a folder.
             { "dorvapp.exe", std::nullopt, "dorvapp", "\"" + (bin / "Dorv App").string() + "\" \"a b\" 100%%",
                 (bin / "Dorv App").string() + "|a b 100%" },
             // No entry of that id, but one whose program has the name.
             { "dorvother.exe", std::nullopt, "org.example.Other", "dorvother", (bin / "dorvother").string() + "|" },
         }) {
        std::vector<std::string> const command = exec_command(exec).value();
        fs::path const program_file = command.front().find('/') == std::string::npos ? bin / command.front() : fs::path(command.front());
        fs::path const marker = dir / ("marker-" + id + "-" + exe);
        program(program_file, marker);
        entry("system", id, "Exec=" + exec + "\n");
        Status const status = launch_program(exe, path);
        ASSERT_TRUE(status) << exe << ": " << status.error();
        ASSERT_TRUE(marked(marker)) << exe;
        EXPECT_EQ(test::read_text(marker), expected) << exe;
        fs::remove(program_file);
        fs::remove_all(dir / "system");
    }
}

TEST_F(Launch, ANameTheDesktopDoesNotOfferStartsNothing)
{
    // Each program below is on PATH under the name; only an entry may start it.
    struct Case {
        std::string name;
        std::string entry; // keys after Type and Name; empty for no entry at all
    };
    for (auto const& [name, body] : std::initializer_list<Case> {
             { "editor", "" },
             { "dorvterm", "Exec=dorvterm\nTerminal=true\n" },
             { "dorvhidden", "Exec=dorvhidden\nHidden=true\n" },
             { "dorvlink", "Exec=dorvlink\nType=Link\n" },
             { "dorvtry", "Exec=dorvtry\nTryExec=/nonexistent/dorvtry\n" },
             { "dorvbroken", "Exec=\"dorvbroken\n" },
         }) {
        fs::path const marker = dir / ("never-" + name);
        program(dir / "bin" / name, marker);
        if (!body.empty()) {
            // The first of a repeated key counts, so this Type wins over the one entry() wrote
            // only when it comes first; write the file whole instead.
            fs::path const file = dir / "system" / "applications" / (name + ".desktop");
            fs::create_directories(file.parent_path());
            bool const own_type = body.find("Type=") != std::string::npos;
            std::ofstream(file) << "[Desktop Entry]\n" << (own_type ? "" : "Type=Application\n") << "Name=" << name << "\n" << body;
        }
        Status const status = launch_program(name + ".exe", std::nullopt);
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error(), "Couldn't start " + name + ".exe: No such file or directory (os error 2)");
        EXPECT_FALSE(fs::exists(marker)) << name;
    }
}

TEST_F(Launch, TheUsersEntryHidesTheSystemsOfTheSameId)
{
    fs::path const marker = dir / "marker";
    program(dir / "bin" / "dorvmine", marker);
    program(dir / "bin" / "dorvsystem", dir / "never");
    entry("system", "dorvprog", "Exec=dorvsystem\n");
    entry("home", "dorvprog", "Exec=dorvmine\n");
    ASSERT_TRUE(launch_program("dorvprog.exe", std::nullopt));
    ASSERT_TRUE(marked(marker));
    EXPECT_FALSE(fs::exists(dir / "never"));

    entry("home", "dorvprog", "Exec=dorvmine\nHidden=true\n");
    EXPECT_FALSE(launch_program("dorvprog.exe", std::nullopt));
    EXPECT_FALSE(fs::exists(dir / "never"));
}

TEST(ExecCommand, SplitsUnquotesAndDropsFieldCodes)
{
    using Args = std::vector<std::string>;
    struct Case {
        char const* exec;
        std::optional<Args> command;
    };
    for (auto const& [exec, command] : std::initializer_list<Case> {
             { "prog", Args { "prog" } },
             { "  prog   --a  %F ", Args { "prog", "--a" } },
             { "prog --file=%f %i %c %k", Args { "prog", "--file=" } },
             { "\"/opt/My App/run\" \"a \\\"b\\\" \\$c \\\\ d\"", Args { "/opt/My App/run", "a \"b\" $c \\ d" } },
             { "prog \"\" 50%%", Args { "prog", "", "50%" } },
             { "prog ; rm -rf x", Args { "prog", ";", "rm", "-rf", "x" } },
             { "\"unterminated", std::nullopt },
             { "%U", std::nullopt },
             { "", std::nullopt },
         }) {
        EXPECT_EQ(exec_command(exec), command) << exec;
    }
}

TEST_F(Launch, ANameIsNeverReadAsCommandSyntax)
{
    // Through a shell this would run "a", then "b", then "c" and write "x" to a file.
    std::string const name = "a; b & c | d > x $(e) `f`";
    fs::path const marker = dir / "marker";
    program(dir / "bin" / name, marker);
    entry("system", name, "Exec=\"" + (dir / "bin" / name).string() + "\"\n");
    Status const status = launch_program(name + ".exe", std::nullopt);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(marked(marker));
    EXPECT_EQ(test::read_text(marker), (dir / "bin" / name).string() + "|");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    EXPECT_FALSE(fs::exists(dir / "bin" / "x"));
}

TEST_F(Launch, FailuresNameTheExeAndTheSystemsError)
{
    fs::path const folder = dir / "folder";
    fs::create_directory(folder);
    fs::path const plain = dir / "notes.txt";
    program(plain, dir / "never", fs::perms::owner_read | fs::perms::owner_write);
    program(dir / "bin" / "game", dir / "never");
    fs::path const garbage = dir / "garbage";
    {
        std::ofstream(garbage) << "\x7f" "ELF but not really";
        fs::permissions(garbage, fs::perms::owner_all);
    }

    struct Case {
        std::string exe;
        std::optional<std::string> path;
        std::string text;
    };
    for (auto const& [exe, path, text] : std::initializer_list<Case> {
             // An existing path that cannot run is final: "game" is on PATH but is not tried.
             { "game.exe", folder.string(), "Couldn't start game.exe: Permission denied (os error 13)" },
             { "notes.exe", plain.string(), "Couldn't start notes.exe: Permission denied (os error 13)" },
             { "garbage.exe", garbage.string(), "Couldn't start garbage.exe: Exec format error (os error 8)" },
             { "no-such-dorv-program.exe", std::nullopt, "Couldn't start no-such-dorv-program.exe: No such file or directory (os error 2)" },
             { "", std::nullopt, "Couldn't start : No such file or directory (os error 2)" },
             { ".exe", std::nullopt, "Couldn't start .exe: No such file or directory (os error 2)" },
         }) {
        Status const status = launch_program(exe, path);
        ASSERT_FALSE(status) << exe;
        EXPECT_EQ(status.error(), text);
    }
    EXPECT_FALSE(fs::exists(dir / "never"));
}

TEST_F(Launch, TheProgramGetsOnlyTheStandardDescriptors)
{
    // A descriptor of ours that is left open across exec by mistake: a free number well above
    // the standard ones (never one that another part of this process holds).
    int const fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    int const high = ::fcntl(fd, F_DUPFD, 57);
    ASSERT_GE(high, 57);
    ::close(fd);
    fs::path const marker = dir / "marker";
    fs::path const path = dir / "descriptors";
    {
        std::ofstream out(path);
        out << "#!/bin/sh\nif [ -e /proc/$$/fd/" << high << " ]; then echo inherited; else echo closed; fi > '" << marker.string()
            << "'\n";
    }
    fs::permissions(path, fs::perms::owner_all);
    Status const status = launch_program("descriptors.exe", path.string());
    ::close(high);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(marked(marker));
    EXPECT_EQ(test::read_text(marker), "closed\n");
}

// The app's settings for WebKit are not the started program's; the user's own variables are.
TEST_F(Launch, TheProgramGetsTheUsersEnvironmentWithoutTheAppsWebKitSettings)
{
    ::setenv("DORV_WEBKIT_ONLY", "Malloc,WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", 1);
    ::setenv("Malloc", "1", 1);
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1); // the user's own
    fs::path const marker = dir / "marker";
    fs::path const path = dir / "environment";
    {
        std::ofstream out(path);
        out << "#!/bin/sh\nprintf '%s|%s|%s|%s' \"${Malloc-none}\" \"${WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR-none}\" "
               "\"${DORV_WEBKIT_ONLY-none}\" \"${WEBKIT_DISABLE_COMPOSITING_MODE-none}\" > '"
            << marker.string() << "'\n";
    }
    fs::permissions(path, fs::perms::owner_all);
    Status const status = launch_program("environment.exe", path.string());
    for (char const* name : { "DORV_WEBKIT_ONLY", "Malloc", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "WEBKIT_DISABLE_COMPOSITING_MODE" })
        ::unsetenv(name);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(marked(marker));
    EXPECT_EQ(test::read_text(marker), "none|none|none|1");
}

TEST_F(Launch, ReturnsBeforeTheProgramEndsAndReapsItAfterwards)
{
    fs::path const gate = dir / "gate";
    fs::path const path = dir / "waits";
    {
        std::ofstream out(path);
        out << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.01; done\n";
    }
    fs::permissions(path, fs::perms::owner_all);
    auto const started = start_program("waits.exe", path.string());
    ASSERT_TRUE(started) << started.error();
    pid_t const pid = *started;
    fs::path const proc = "/proc/" + std::to_string(pid);
    // Still running: launching did not wait for it.
    EXPECT_TRUE(fs::exists(proc));
    std::ofstream(gate).put('1');
    // Once it ends nobody but our reaper waits for it; a zombie would keep /proc/<pid>.
    EXPECT_TRUE(eventually([&] { return !fs::exists(proc); }));
}

}
}
