#include "platform/linux/wine_program.h"

#include "platform/linux/process_reading.h"
#include "tests/support/files.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dorv::test {
namespace {

using namespace std::string_literals;
using platform::proc::is_wine_loader;
using platform::proc::windows_program;

TEST(WineLoader, IsKnownByItsFileNameWhereverItLies)
{
    for (char const* loader : { "/usr/lib/wine/wine64", "/usr/bin/wine", "/usr/lib/wine/wine64-preloader",
             "/home/me/.steam/proton/files/bin/wine-preloader", "wine64" })
        EXPECT_TRUE(is_wine_loader(loader)) << loader;
    for (char const* other : { "/usr/bin/wineserver", "/usr/lib/wine/wineserver64", "/usr/bin/winecfg",
             "/opt/wine/game", "/opt/wine64/", "/usr/lib/wine/wine64.so", "/bin/sleep", "" })
        EXPECT_FALSE(is_wine_loader(other)) << other;
}

TEST(WineLoader, NamesTheWindowsProgramItRunsFromItsArguments)
{
    struct Case {
        std::string cmdline;
        char const* name; // nullptr: no program named
        char const* path;
    };
    Case const cases[] = {
        // Once wine runs the program: its path alone, as wine was given it.
        { "C:\\Games\\game.exe\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Program Files\\Gm\\gm.exe\0-a\0\0\0\0"s, "gm.exe", "C:\\Program Files\\Gm\\gm.exe" },
        { "Z:\\tmp\\game.exe\0x\0"s, "game.exe", "Z:\\tmp\\game.exe" },
        { "/home/me/games/game.exe\0"s, "game.exe", "/home/me/games/game.exe" },
        { "C:\\windows\\system32\\services.exe\0"s, "services.exe", "C:\\windows\\system32\\services.exe" },
        { "GAME.EXE\0"s, "GAME.EXE", "GAME.EXE" },
        { "C:game.exe\0"s, "game.exe", "C:game.exe" },
        // Before it has: wine's loader (and preloader) first, wherever they lie.
        { "/usr/lib/wine/wine64\0/home/me/game.exe\0"s, "game.exe", "/home/me/game.exe" },
        { "/opt/proton/bin/wine64-preloader\0/opt/proton/bin/wine64\0C:\\Games\\game.exe\0-w\0"s, "game.exe",
            "C:\\Games\\game.exe" },
        { "wine\0game.exe\0"s, "game.exe", "game.exe" },
        // Windows runs a program named without its extension as an .exe; one with another keeps it.
        { "C:\\Program Files\\Gm\\gm\0-b\0"s, "gm.exe", "C:\\Program Files\\Gm\\gm.exe" },
        { "/usr/lib/wine/wine64\0cmd\0/c\0game.exe\0"s, "cmd.exe", "cmd.exe" },
        { "C:\\Games\\game.v2\0"s, "game.v2", "C:\\Games\\game.v2" },
        // A Windows program that shares a loader's name is still a Windows program.
        { "C:\\Tools\\wine\0game.exe\0"s, "wine.exe", "C:\\Tools\\wine.exe" },
        { "C:\\Tools\\wine64.exe\0"s, "wine64.exe", "C:\\Tools\\wine64.exe" },
        // No program: wine's own options, no arguments, an argument cut short, a folder.
        { "/usr/lib/wine/wine64\0--version\0"s, nullptr, nullptr },
        { "/usr/lib/wine/wine64\0"s, nullptr, nullptr },
        { ""s, nullptr, nullptr },
        { "C:\\Games\\game.exe"s, nullptr, nullptr },
        { "/usr/lib/wine/wine64\0C:\\Games\\game.e"s, nullptr, nullptr },
        { "C:\\Games\\\0"s, nullptr, nullptr },
        { "\0game.exe\0"s, nullptr, nullptr },
    };
    for (Case const& c : cases) {
        auto const program = windows_program(c.cmdline);
        ASSERT_EQ(program.has_value(), c.name != nullptr) << c.cmdline;
        if (program) {
            EXPECT_EQ(program->name, c.name) << c.cmdline;
            EXPECT_EQ(program->path, c.path) << c.cmdline;
        }
    }
}

// An open folder to run copies from.
class Folder {
public:
    explicit Folder(std::filesystem::path const& path)
    {
        std::filesystem::create_directories(path);
        m_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(m_fd, 0) << path;
    }
    ~Folder() { close(m_fd); }
    Folder(Folder const&) = delete;
    Folder& operator=(Folder const&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd { -1 };
};

// A real process of ours run from the folder `folder_fd` as `file`, with the arguments given
// (argv[0] included): a copy of sleep, which takes the last one for its seconds.
class Runner {
public:
    Runner(int folder_fd, std::string const& file, std::vector<std::string> args)
    {
        std::string expected;
        std::vector<char*> argv;
        for (auto& a : args) {
            expected += a + '\0';
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            int const quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            syscall(SYS_execveat, folder_fd, file.c_str(), argv.data(), environ, 0);
            _exit(127);
        }
        // Until the exec, the child shows this test's arguments.
        std::string const cmdline = "/proc/" + std::to_string(m_pid) + "/cmdline";
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && read_text(cmdline) != expected && running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Runner()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Runner(Runner const&) = delete;
    Runner& operator=(Runner const&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid { -1 };
};

class WineNaming : public ::testing::Test {
protected:
    ~WineNaming() override { close(m_proc); }

    std::optional<platform::proc::ProcessRead> read(pid_t pid) const
    {
        return platform::proc::read_process(m_proc, static_cast<std::uint32_t>(pid), 0);
    }
    bool unchanged(platform::proc::ProcessRead const& entry) const
    {
        return platform::proc::program_unchanged(m_proc, entry);
    }

    int m_proc { open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    TempDir m_scratch { "wine-naming" };
};

// A launcher's copy of wine's loader runs the Windows program: the table names the process by
// that program, with its path as wine has it, whatever its command name, and reads it afresh
// at every look (the name lies in memory the process may write); a native program that only
// calls itself that name, in its arguments and in its command name, is named by its file.
TEST_F(WineNaming, AProcessOfWinesLoaderIsNamedByItsWindowsProgramAndANativeOneByItsFile)
{
    std::string const game = own_program_name("wine-game");
    std::string const windows_path = "C:\\Games\\" + game;
    std::filesystem::path const bin = m_scratch / "launcher" / "files" / "bin";
    Folder folder(bin);
    copy_sleep(bin, "wine64-preloader");
    copy_sleep(bin, "native-impostor");

    Runner wine(folder.fd(), "wine64-preloader", { windows_path, "600" });
    Runner native(folder.fd(), "native-impostor", { windows_path, "600" });
    ASSERT_TRUE(wine.running());
    ASSERT_TRUE(native.running());
    // The native one calls itself the game in its command name too; the wine one's command
    // name is its main thread's description (as a Windows program sets it under wine).
    write_text("/proc/" + std::to_string(native.pid()) + "/comm", game);
    write_text("/proc/" + std::to_string(wine.pid()) + "/comm", "RenderMainThr");

    auto const under_wine = read(wine.pid());
    ASSERT_TRUE(under_wine);
    EXPECT_EQ(under_wine->info.name, game);
    EXPECT_EQ(under_wine->info.path, windows_path);
    EXPECT_TRUE(under_wine->under_wine);
    EXPECT_FALSE(unchanged(*under_wine));

    auto const impostor = read(native.pid());
    ASSERT_TRUE(impostor);
    EXPECT_EQ(impostor->info.name, "native-impostor");
    EXPECT_EQ(impostor->info.path, (bin / "native-impostor").string());
    EXPECT_FALSE(impostor->under_wine);
    EXPECT_TRUE(unchanged(*impostor));
}

// Wine's loader in a folder too deep for its exe link is found in its memory maps, and the
// process is still named by the Windows program it runs.
TEST_F(WineNaming, ALoaderTooDeepForItsLinkStillNamesItsWindowsProgram)
{
    std::string const game = own_program_name("deep-wine-game");
    DeepFolder deep(m_scratch.path(), 4200);
    deep.copy_in("/bin/sleep", "wine64");
    Runner wine(deep.fd(), "wine64", { "Z:\\deep\\" + game, "600" });
    ASSERT_TRUE(wine.running());

    auto const read_back = read(wine.pid());
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->source, platform::proc::ExeSource::Mappings);
    EXPECT_EQ(read_back->info.name, game);
    EXPECT_EQ(read_back->info.path, "Z:\\deep\\" + game);
}

// A Windows program whose main thread has ended runs on in its other threads: its arguments
// are read from one of those (the main thread's are gone with it).
TEST_F(WineNaming, AProgramWhoseMainThreadEndedIsNamedFromItsOtherThreads)
{
    std::filesystem::path const bin = m_scratch / "bin";
    Folder folder(bin);
    std::filesystem::copy_file(hiding_program(), bin / "wine64");
    // Read as wine's arguments: the loader, then the program "main-ends" (an .exe to Windows).
    Runner wine(folder.fd(), "wine64", { "/opt/wine/wine64", "main-ends", "renamed" });
    std::string const stat = "/proc/" + std::to_string(wine.pid()) + "/stat";
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_text(stat).find(") Z ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(wine.running());

    auto const read_back = read(wine.pid());
    ASSERT_TRUE(read_back);
    EXPECT_TRUE(read_back->leader_gone);
    EXPECT_EQ(read_back->info.name, "main-ends.exe");
    EXPECT_EQ(read_back->info.path, "main-ends.exe");
}

}
}
