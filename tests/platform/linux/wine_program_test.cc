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
using platform::proc::WindowsProgram;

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
        // Read as Windows reads a path: the dots and spaces that end it are dropped.
        { "C:\\Games\\game.exe.\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\game.exe \0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\game.exe. . .\0-x\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "/home/me/game.exe..\0"s, "game.exe", "/home/me/game.exe" },
        { "C:\\Games\\game. .\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\. .\0"s, nullptr, nullptr },
        { "C:\\Games\\..\0"s, nullptr, nullptr },
        { "\\\\?\\C:\\Games\\game.exe.\0"s, "game.exe.", "\\\\?\\C:\\Games\\game.exe." },
        // Nothing longer than Windows allows a file name or a path names a program.
        { "C:\\" + std::string(252, 'g') + ".exe\0"s, nullptr, nullptr },
        { "C:\\" + std::string(251, 'g') + ".exe\0"s, "", nullptr },
        { "/usr/bin/wine\0" + std::string(131000, '.') + ".exe\0"s, nullptr, nullptr },
        { "C:" + [] { std::string p; for (int i = 0; i < 3300; ++i) p += "\\folder.99"; return p; }() + "\\g.exe\0"s, nullptr, nullptr },
    };
    for (Case const& c : cases) {
        auto const program = windows_program(c.cmdline);
        ASSERT_EQ(program.has_value(), c.name != nullptr) << c.cmdline.substr(0, 80);
        if (program && c.path == nullptr) { // names of the longest length: checked by size
            EXPECT_EQ(program->name.size(), 255u);
            continue;
        }
        if (program) {
            EXPECT_EQ(program->name, c.name) << c.cmdline;
            EXPECT_EQ(program->path, c.path) << c.cmdline;
        }
    }
}

// Maps as wine lays them out (abridged): the program's image header at its image base, its
// sections copied into memory of their own; wine's own programs and libraries alike.
std::string maps_line(std::string_view range, std::string_view perms, std::string_view offset, std::string_view inode,
    std::string_view path)
{
    return std::string(range) + " " + std::string(perms) + " " + std::string(offset) + " fe:00 " + std::string(inode)
        + "                         " + std::string(path) + "\n";
}

std::string image_at(std::string_view base, std::string_view inode, std::string_view path)
{
    return maps_line(std::string(base) + "-" + std::string(base) + "fff", "r--p", "00000000", inode, path)
        + maps_line("7f0000001000-7f0000003000", "r-xp", "00000000", "0", "")
        + maps_line("7f0000004000-7f0000005000", "r--p", "00002000", inode, path);
}

TEST(WineImage, NamesTheProgramWineMappedWhereItsArgumentsDoNot)
{
    std::string const ntdll = maps_line("170000000-170001000", "r--p", "00000000", "14886254",
        "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntdll.dll");
    std::string const game = image_at("140000000", "10952771", "/tmp/prefix/drive_c/games/game.exe");
    std::string const launcher = image_at("140000000", "10953715", "/tmp/prefix/drive_c/Launcher.EXE");
    std::string const services = image_at("140000000", "14886342", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/services.exe");
    // What a program that opens game.exe maps of it: views of the file as data, and the file
    // loaded as a resource library, put where there was room (its image base was taken).
    std::string const game_as_data = maps_line("010a0000-010bd000", "r--s", "00000000", "10952771", "/tmp/prefix/drive_c/games/game.exe");
    std::string const game_as_resource = image_at("010e0000", "10952771", "/tmp/prefix/drive_c/games/game.exe");
    std::string const spaced = image_at("400000", "77", "/tmp/prefix/drive_c/My Games/Old Game.exe (deleted)");
    std::optional<WindowsProgram> const none;
    auto named = [](char const* name, char const* path) { return std::optional<WindowsProgram>(WindowsProgram { name, path }); };
    struct Case {
        char const* what;
        std::string maps;
        std::optional<WindowsProgram> named;
        char const* name; // nullptr: no image names it
        char const* path;
    };
    Case const cases[] = {
        { "started with only options", game + ntdll, none, "game.exe", "/tmp/prefix/drive_c/games/game.exe" },
        { "an 8.3 short name", game + ntdll, named("GAME~1.EXE", "C:\\GAMES\\GAME~1.EXE"), "game.exe", "/tmp/prefix/drive_c/games/game.exe" },
        { "another first word", game + ntdll, named("notepad.exe", "notepad.exe"), "game.exe", "/tmp/prefix/drive_c/games/game.exe" },
        { "its arguments name it", game + ntdll, named("GAME.exe", "C:\\Games\\GAME.exe"), "GAME.exe", "C:\\Games\\GAME.exe" },
        { "wine's own", services + ntdll, named("services.exe", "C:\\windows\\system32\\services.exe"), "services.exe", "C:\\windows\\system32\\services.exe" },
        { "opens game.exe as data", game_as_data + launcher + ntdll, named("Launcher.exe", "C:\\Launcher.exe"), "Launcher.exe", "C:\\Launcher.exe" },
        { "data, and no arguments", game_as_data + launcher + ntdll, none, "Launcher.EXE", "/tmp/prefix/drive_c/Launcher.EXE" },
        { "loads game.exe as a resource", game_as_data + game_as_resource + launcher + ntdll, named("launcher.exe", "launcher.exe"), "launcher.exe", "launcher.exe" },
        { "a resource, arguments rewritten", game_as_resource + launcher + ntdll, named("x.exe", "x.exe"), "Launcher.EXE", "/tmp/prefix/drive_c/Launcher.EXE" },
        { "a 32-bit program", spaced + ntdll, none, "Old Game.exe", "/tmp/prefix/drive_c/My Games/Old Game.exe" },
        { "not mapped yet", ntdll, named("game.exe", "C:\\game.exe"), nullptr, nullptr },
        { "only data", game_as_data + ntdll, none, nullptr, nullptr },
        { "a line cut short", game.substr(0, game.find('\n')), none, nullptr, nullptr },
        { "nothing", "", none, nullptr, nullptr },
    };
    for (Case const& c : cases) {
        auto const program = platform::proc::mapped_program(c.maps, c.named);
        ASSERT_EQ(program.has_value(), c.name != nullptr) << c.what;
        if (program) {
            EXPECT_EQ(program->name, c.name) << c.what;
            EXPECT_EQ(program->path, c.path) << c.what;
            EXPECT_TRUE(program->from_image) << c.what;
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

// A program named like wine's loader whose argument is longer than any Windows name (a name
// that would cost the guard what it costs to match) is named by its own file.
TEST_F(WineNaming, AnArgumentLongerThanAWindowsNameNamesNothing)
{
    std::filesystem::path const bin = m_scratch / "fake";
    Folder folder(bin);
    copy_sleep(bin, "wine");
    Runner wine(folder.fd(), "wine", { "/usr/bin/wine", std::string(131000, '.') + ".exe", "600" });
    ASSERT_TRUE(wine.running());
    auto const read_back = read(wine.pid());
    ASSERT_TRUE(read_back);
    EXPECT_TRUE(read_back->under_wine);
    EXPECT_FALSE(read_back->image_named);
    EXPECT_EQ(read_back->info.name, "wine");
    EXPECT_EQ(read_back->info.path, (bin / "wine").string());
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
