#include "app/session/launch.h"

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
    auto const until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Launch : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dorv-launch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directories(dir / "bin");
        // Programs looked up by name come from our own folder first.
        static std::string const original_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", ((dir / "bin").string() + ":" + original_path).c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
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

    bool marked(fs::path const& marker) { return eventually([&] { return !read_file(marker).empty(); }); }
};

TEST_F(Launch, StartsAnExistingPathDirectlyWithNoArguments)
{
    fs::path const marker = dir / "marker";
    fs::path const path = program(dir / "Game Folder.exe", marker);
    auto const started = start_program("game.exe", path.string());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(marked(marker));
    EXPECT_EQ(read_file(marker), path.string() + "|");
}

TEST_F(Launch, FollowsALinkToTheProgram)
{
    fs::path const marker = dir / "marker";
    program(dir / "real", marker);
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(launch_program("x.exe", (dir / "link").string()));
    EXPECT_TRUE(marked(marker));
}

TEST_F(Launch, ByNameLooksTheNameUpOnPathWithoutItsExeEnding)
{
    struct Case {
        std::string exe;
        std::optional<std::string> path;
        std::string file;
    };
    // Absent, empty and vanished paths all fall back to the name.
    for (auto const& [exe, path, file] : std::initializer_list<Case> {
             { "dorvprog.exe", std::nullopt, "dorvprog" },
             { "dorvprog.EXE", std::string(), "dorvprog" },
             { "dorvprog", "/nonexistent/dorv/moved.exe", "dorvprog" },
             { "tool.exe.exe", std::nullopt, "tool.exe" },
         }) {
        fs::path const marker = dir / ("marker-" + file + "-" + exe);
        program(dir / "bin" / file, marker);
        Status const status = launch_program(exe, path);
        ASSERT_TRUE(status) << exe << ": " << status.error();
        ASSERT_TRUE(marked(marker)) << exe;
        // Found on PATH: the system hands the script the full path it found.
        EXPECT_EQ(read_file(marker), (dir / "bin" / file).string() + "|") << exe;
        fs::remove(dir / "bin" / file);
    }
}

TEST_F(Launch, ANameIsNeverReadAsCommandSyntax)
{
    // Through a shell this would run "a", then "b", then "c" and write "x" to a file.
    std::string const name = "a; b & c | d > x $(e) `f`";
    fs::path const marker = dir / "marker";
    program(dir / "bin" / name, marker);
    Status const status = launch_program(name + ".exe", std::nullopt);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(marked(marker));
    EXPECT_EQ(read_file(marker), (dir / "bin" / name).string() + "|");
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
    EXPECT_EQ(read_file(marker), "closed\n");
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
