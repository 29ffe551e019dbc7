#include "platform/linux/wine_program.h"

#include "platform/linux/process_reading.h"
#include "tests/support/files.h"
#include "tests/support/hiding_programs.h"
#include "tests/support/real_processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

// A path of `bytes` bytes in all: "C:\" and folders of 200 letters (the last one shorter) down
// to "game.exe".
std::string path_of_bytes(std::size_t bytes)
{
    std::string path = "C:\\";
    std::string const folder = std::string(200, 'd') + "\\";
    while (bytes - path.size() - 9 > folder.size())
        path += folder;
    path += std::string(bytes - path.size() - 9, 'e');
    return path + "\\game.exe";
}

std::string repeated(std::string const& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

TEST(WineLoader, NamesTheWindowsProgramItRunsFromItsArguments)
{
    std::string const emoji = "\xF0\x9F\x8E\xAE"; // one character, two UTF-16 units
    struct Case {
        std::string cmdline;
        char const* name; // nullptr: no program named
        std::string path;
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
        { "\\\\server\\share\\game.exe\0"s, "game.exe", "\\\\server\\share\\game.exe" },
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
        { "/usr/lib/wine/wine64\0--version\0"s, nullptr, "" },
        { "/usr/lib/wine/wine64\0"s, nullptr, "" },
        { ""s, nullptr, "" },
        { "C:\\Games\\game.exe"s, nullptr, "" },
        { "/usr/lib/wine/wine64\0C:\\Games\\game.e"s, nullptr, "" },
        { "C:\\Games\\\0"s, nullptr, "" },
        { "\0game.exe\0"s, nullptr, "" },
        // Read as Windows reads a path: the dots and spaces that end it are dropped, "." and
        // repeated separators are nothing, ".." takes the folder before it away.
        { "C:\\Games\\game.exe.\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\game.exe \0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\game.exe. . .\0-x\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "/home/me/game.exe..\0"s, "game.exe", "/home/me/game.exe" },
        { "C:\\Games\\game. .\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\. .\0"s, nullptr, "" },
        { "C:\\Games\\..\0"s, nullptr, "" },
        { "C:\\Games\\x\\..\\.\\\\game.exe\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\Games\\game.exe\\.\0"s, "game.exe", "C:\\Games\\game.exe" },
        { "C:\\..\\..\\game.exe\0"s, "game.exe", "C:\\game.exe" },
        { "/home/me/../me/game.exe\0"s, "game.exe", "/home/me/game.exe" },
        { "..\\bin\\game.exe\0"s, "game.exe", "..\\bin\\game.exe" },
        { "\\\\?\\C:\\Games\\game.exe.\0"s, "game.exe.", "\\\\?\\C:\\Games\\game.exe." },
        // Nothing longer than Windows allows a file name, or than wine could open, names a
        // program; what Windows' reading leaves out doesn't count.
        { "C:\\" + std::string(252, 'g') + ".exe\0"s, nullptr, "" },
        { "C:\\" + std::string(251, 'g') + ".exe\0"s, "", "" },
        { "C:\\" + repeated(emoji, 126) + ".exe\0"s, nullptr, "" },
        { "C:\\" + repeated(emoji, 125) + ".exe\0"s, "", "" },
        { "C:\\" + std::string(256, 'd') + "\\game.exe\0"s, nullptr, "" },
        { "C:\\" + std::string(256, 'd') + "\\..\\game.exe\0"s, "game.exe", "C:\\game.exe" },
        { "/usr/bin/wine\0" + std::string(131000, '.') + ".exe\0"s, nullptr, "" },
        { "C:" + repeated("\\folder.99", 3300) + "\\g.exe\0"s, nullptr, "" },
        { path_of_bytes(4095) + "\0"s, "game.exe", path_of_bytes(4095) },
        { path_of_bytes(4096) + "\0"s, nullptr, "" },
        { "C:\\Games\\" + repeated("x\\..\\", 20000) + "game.exe\0"s, "game.exe", "C:\\Games\\game.exe" },
        // Folders of 250 CJK characters down to an ordinary name: near the longest Windows path.
        { "wine\0C:" + repeated("\\" + repeated("\xE6\xB8\xB8", 250), 130) + "\\game.exe\0"s, nullptr, "" },
    };
    for (Case const& c : cases) {
        auto const program = windows_program(c.cmdline);
        ASSERT_EQ(program.has_value(), c.name != nullptr) << c.cmdline.substr(0, 80);
        if (program && *c.name == '\0') { // names of the longest length: checked by size
            EXPECT_GE(program->name.size(), 254u);
            continue;
        }
        if (program) {
            EXPECT_EQ(program->name, c.name) << c.cmdline.substr(0, 80);
            EXPECT_EQ(program->path, c.path) << c.cmdline.substr(0, 80);
        }
    }
}

// The arguments are read in pieces, each as large as all read before it: looking over what was
// read after each piece then costs twice the arguments however long they are (a fixed piece
// would make it cost their square). Nothing past the program's argument, nor past the bound;
// read at once as far as a path wine could open a program by, they are read whole later.
TEST(WineLoader, ArgumentsAreReadInPiecesThatDouble)
{
    using platform::proc::k_arguments_read_at_once;
    using platform::proc::k_most_arguments_bytes;
    struct Case {
        std::string arguments;
        std::size_t most;
        std::optional<std::size_t> read; // what reading stops at; nothing: to be read whole later
    };
    std::string const long_argument = "/usr/bin/wine\0C:\\"s + std::string(100000, 'a') + "\\game.exe\0-x\0"s;
    std::string const loader = "/opt/wine-staging/bin/wine64-preloader\0/opt/wine-staging/bin/wine64\0"s;
    Case const cases[] = {
        { long_argument, k_most_arguments_bytes, long_argument.size() },
        { "wine\0"s + std::string(200000, 'a'), k_most_arguments_bytes, k_most_arguments_bytes },
        { "C:\\game.exe\0"s + std::string(100000, 'b') + "\0"s, k_most_arguments_bytes, 4096 },
        { long_argument, k_arguments_read_at_once, std::nullopt },
        { loader + path_of_bytes(4095) + "\0-x\0"s, k_arguments_read_at_once, loader.size() + 4099 },
        { "wine\0C:\\game.exe"s, k_arguments_read_at_once, 17 },
    };
    for (Case const& c : cases) {
        std::vector<std::size_t> asked;
        std::size_t at = 0;
        auto const read = platform::proc::read_arguments(
            [&](char* buffer, std::size_t size) -> long {
                asked.push_back(size);
                std::size_t const n = std::min(size, c.arguments.size() - at);
                std::copy_n(c.arguments.data() + at, n, buffer);
                at += n;
                return static_cast<long>(n);
            },
            c.most);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.arguments.substr(0, 40);
        if (!read)
            continue;
        EXPECT_EQ(read->size(), std::min(*c.read, c.arguments.size()));
        EXPECT_EQ(*read, c.arguments.substr(0, read->size()));
        std::size_t before = 0;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (i > 0 && before + asked[i] < c.most) {
                EXPECT_GE(asked[i], before) << "piece " << i << " is smaller than all read before it";
            }
            before += asked[i];
        }
    }
}

// Where wine reserved a process's main image, from the environment it started the process
// with; read in pieces of any size.
TEST(WineLoader, FindsTheRangeWineReservedForTheMainImageInTheEnvironment)
{
    struct Case {
        std::string environment;
        std::optional<std::uint64_t> base;
    };
    Case const cases[] = {
        { "HOME=/root\0WINEPRELOADRESERVE=140000000-140021000\0WINEDEBUG=-all\0"s, 0x140000000 },
        { "WINEPRELOADRESERVE=400000-41e000\0"s, 0x400000 },
        { "A=" + std::string(100000, 'x') + "\0WINEPRELOADRESERVE=180000000-18003e000\0"s, 0x180000000 },
        // The first one counts, as it does for wine.
        { "WINEPRELOADRESERVE=140000000-140021000\0WINEPRELOADRESERVE=110000000-110001000\0"s, 0x140000000 },
        { "HOME=/root\0WINEDEBUG=-all\0"s, std::nullopt },
        { "XWINEPRELOADRESERVE=140000000-140021000\0"s, std::nullopt },
        { "WINEPRELOADRESERVE=140000000\0"s, std::nullopt },
        { "WINEPRELOADRESERVE=140021000-140000000\0"s, std::nullopt },
        { "WINEPRELOADRESERVE=14000000x-140021000\0"s, std::nullopt },
        { "WINEPRELOADRESERVE=140000000-140021000" + std::string(100, '0') + "\0"s, std::nullopt },
        { "WINEPRELOADRESERVE=140000000-140021000"s, std::nullopt },
    };
    for (Case const& c : cases) {
        for (std::size_t piece : { std::size_t(1), std::size_t(7), std::size_t(16384) }) {
            platform::proc::ReservedImage reserved;
            for (std::size_t at = 0; at < c.environment.size(); at += piece)
                reserved.take(std::string_view(c.environment).substr(at, piece));
            EXPECT_EQ(reserved.base(), c.base) << c.environment.substr(0, 60) << " in pieces of " << piece;
        }
    }
}

// A name names a file as it is, in any letter case, or as the 8.3 short name wine reads as the
// file's (as wine's GetShortPathNameW gave them here); another short form, or another file's,
// does not.
TEST(WineLoader, ANameNamesAFileAsItIsOrByWinesShortName)
{
    struct Case {
        char const* named;
        char const* file;
        bool names;
    };
    Case const cases[] = {
        { "game.exe", "game.exe", true },
        { "GAME.EXE", "Game.exe", true },
        { "WINE~DM0.EXE", "wine-game-12345.exe", true },
        { "wine~dm0.exe", "wine-game-12345.exe", true },
        { "GAME~QD1.EXE", "Game Tool.exe", true },
        { "_-GA~RTJ.EXE", "\xC3\xA9-game.exe", true },
        { "A_B_~CUI.EXE", "a.b.c.exe", true },
        { "VERY~KAF.EXE", "verylongname.executable", true },
        { "X_Y~~MIJ.EXE", "x y.exe", true },
        { "WINE~DM1.EXE", "wine-game-12345.exe", false },
        { "GAME~QD1.EXE", "Game Tool2.exe", false },
        { "GAMETO~1.EXE", "Game Tool.exe", false },
        { "game.exe", "game.exe.exe", false },
        { "other.exe", "game.exe", false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(platform::proc::names_file(c.named, c.file), c.names) << c.named << " for " << c.file;
}

// Maps as wine lays them out (abridged): the program's image header at its image base, its
// sections copied into memory of their own; wine's own programs and libraries alike.
std::string maps_line(std::string_view range, std::string_view perms, std::string_view offset, std::string_view inode,
    std::string_view path)
{
    return std::string(range) + " " + std::string(perms) + " " + std::string(offset) + " fe:00 " + std::string(inode)
        + "                         " + std::string(path) + "\n";
}

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string image_at(std::uint64_t base, std::string_view inode, std::string_view path)
{
    return maps_line(hex(base) + "-" + hex(base + 0x1000), "r--p", "00000000", inode, path)
        + maps_line(hex(base + 0x1000) + "-" + hex(base + 0x3000), "r-xp", "00000000", "0", "")
        + maps_line(hex(base + 0x4000) + "-" + hex(base + 0x5000), "r--p", "00002000", inode, path);
}

// `count` one-page views of `path` at `from` and up, 64 KiB apart, private and readable, from the
// file's offset `offset`, as a preloaded library or a launcher makes them.
std::string views(int count, std::uint64_t from, std::string_view path, std::string_view perms = "r--p", std::string_view offset = "00000000")
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::uint64_t const at = from + static_cast<std::uint64_t>(i) * 0x10000;
        text += maps_line(hex(at) + "-" + hex(at + 0x1000), perms, offset, "10952741", path);
    }
    return text;
}

constexpr std::uint64_t k_exe_base = 0x140000000;
constexpr std::uint64_t k_high_base = 0x180000000;

TEST(WineImage, ItsMainImageNamesAProgramThatNothingElseItMapsCanRename)
{
    std::string const ntdll = maps_line("170000000-170001000", "r--p", "00000000", "14886254",
        "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntdll.dll");
    std::string const game_path = "/tmp/prefix/drive_c/games/game.exe";
    std::string const game = image_at(k_exe_base, "10952771", game_path);
    std::string const other = "/tmp/prefix/drive_c/other.exe";
    std::string const launcher = image_at(k_high_base, "10953715", "/tmp/prefix/drive_c/Launcher.EXE");
    std::string const services = image_at(k_exe_base, "14886342", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/services.exe");
    // What a program that opens game.exe maps of it: views of the file as data (shared, and
    // copy-on-write), and the file loaded as a library or resource, which wine puts at its own
    // image base.
    std::string const game_as_data = maps_line("010a0000-010bd000", "r--s", "00000000", "10952771", game_path);
    std::string const game_copied = maps_line("010c0000-010dd000", "rw-p", "00000000", "10952771", game_path);
    std::string const spaced = image_at(0x400000, "77", "/tmp/prefix/drive_c/My Games/Old Game.exe (deleted)");
    std::string const decoys_64 = views(64, 0x110000000, other);
    std::string const decoys_1000 = views(1000, 0x110000000, other);
    std::optional<WindowsProgram> const none;
    std::optional<std::uint64_t> const unreserved;
    auto named = [](char const* name, char const* path) { return std::optional<WindowsProgram>(WindowsProgram { name, path }); };
    auto const game_named = named("game.exe", "C:\\Games\\game.exe");
    struct Case {
        char const* what;
        std::string maps;
        std::optional<WindowsProgram> named;
        std::optional<std::uint64_t> reserved;
        char const* name; // nullptr: nothing names it
        std::string path;
        std::vector<std::string> others;
        bool settled;
    };
    Case const cases[] = {
        // Started by a Windows program: the image at the range wine reserved is its main one.
        { "started with only options", game + ntdll, none, k_exe_base, "game.exe", game_path, {}, true },
        { "options, and 64 views of another", decoys_64 + game + ntdll, none, k_exe_base, "game.exe", game_path, {}, true },
        { "options, and 1,000 views", decoys_1000 + game + ntdll, none, k_exe_base, "game.exe", game_path, {}, true },
        { "another first word", game + ntdll, named("notepad.exe", "notepad.exe"), k_exe_base, "game.exe", game_path, { "notepad.exe" }, true },
        { "its arguments name it", game + ntdll, named("GAME.exe", "C:\\Games\\GAME.exe"), k_exe_base, "GAME.exe", "C:\\Games\\GAME.exe", {}, true },
        { "wine's own", services + ntdll, named("services.exe", "C:\\windows\\system32\\services.exe"), k_exe_base, "services.exe",
            "C:\\windows\\system32\\services.exe", {}, true },
        { "loads game.exe as a library or resource", game + ntdll + launcher, none, k_high_base, "Launcher.EXE",
            "/tmp/prefix/drive_c/Launcher.EXE", {}, true },
        { "maps game.exe as data and a copy", game_as_data + game_copied + ntdll + launcher, none, k_high_base, "Launcher.EXE",
            "/tmp/prefix/drive_c/Launcher.EXE", {}, true },
        { "not mapped yet", decoys_64 + ntdll, game_named, k_exe_base, "game.exe", "C:\\Games\\game.exe", { "other.exe" }, false },
        { "a range handed down", game + ntdll, game_named, 0x110000000, "game.exe", "C:\\Games\\game.exe", {}, false },
        // Started from a Unix command line: the image its arguments name is its main one.
        { "64 views below it", decoys_64 + game + ntdll, game_named, unreserved, "game.exe", "C:\\Games\\game.exe", {}, true },
        { "1,000 views below it", decoys_1000 + game + ntdll, game_named, unreserved, "game.exe", "C:\\Games\\game.exe", {}, true },
        { "loads another as a resource", game + ntdll + launcher, game_named, unreserved, "game.exe", "C:\\Games\\game.exe", {}, true },
        { "an 8.3 short name", decoys_64 + image_at(k_exe_base, "5", "/tmp/wine-game-12345.exe") + ntdll, named("WINE~DM0.EXE", "C:\\WINE~DM0.EXE"),
            unreserved, "wine-game-12345.exe", "/tmp/wine-game-12345.exe", { "WINE~DM0.EXE" }, false },
        { "arguments that name none of its images", decoys_64 + game + ntdll, named("x.exe", "x.exe"), unreserved, "x.exe", "x.exe",
            { "other.exe", "game.exe" }, false },
        { "arguments that name nothing", decoys_64 + game + ntdll, none, unreserved, "other.exe", other, { "game.exe" }, false },
        { "a 32-bit program", spaced + ntdll, none, unreserved, "Old Game.exe", "/tmp/prefix/drive_c/My Games/Old Game.exe", {}, false },
        // Views that begin further into a file, or that share it, start no image.
        { "views from further in", views(64, 0x110000000, other, "r--p", "00001000") + game, none, unreserved, "game.exe", game_path, {}, false },
        { "shared views", views(1000, 0x110000000, "/tmp/x.exe", "r--s"), none, unreserved, nullptr, "", {}, false },
        { "only data", game_as_data + ntdll, none, unreserved, nullptr, "", {}, false },
        { "a line cut short", game.substr(0, game.find('\n')), none, k_exe_base, nullptr, "", {}, false },
        { "nothing", "", none, unreserved, nullptr, "", {}, false },
    };
    for (Case const& c : cases) {
        auto const names = platform::proc::wine_names(c.maps, c.named, c.reserved);
        ASSERT_EQ(names.has_value(), c.name != nullptr) << c.what;
        if (!names)
            continue;
        EXPECT_EQ(names->main.name, c.name) << c.what;
        EXPECT_EQ(names->main.path, c.path) << c.what;
        EXPECT_EQ(names->others, c.others) << c.what;
        EXPECT_EQ(names->settled, c.settled) << c.what;
    }
}

// A process that maps many images its arguments and environment say nothing of is kept under a
// bounded number of names.
TEST(WineImage, AProcessThatMapsManyImagesKeepsABoundedNumberOfNames)
{
    std::string maps;
    for (int i = 0; i < 100; ++i)
        maps += image_at(0x110000000 + static_cast<std::uint64_t>(i) * 0x10000, "9", "/tmp/p" + std::to_string(i) + ".exe");
    auto const names = platform::proc::wine_names(maps, std::nullopt, std::nullopt);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->main.name, "p0.exe");
    EXPECT_EQ(names->others.size(), platform::proc::k_most_unsettled_names - 1);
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
// that program, with its path as wine has it, whatever its command name (as long as the same
// program runs in it: see the test of programs run in the same process); a native program that
// only calls itself that name, in its arguments and in its command name, is named by its file.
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
    EXPECT_TRUE(under_wine->under_wine());
    EXPECT_TRUE(unchanged(*under_wine));
    // It maps no image of the game: its arguments name it still, and it is looked at again.
    auto looked = read(wine.pid());
    ASSERT_TRUE(looked);
    EXPECT_GT(platform::proc::look_at_wine_program(m_proc, *looked), 0u);
    EXPECT_EQ(looked->info.name, game);
    EXPECT_FALSE(looked->wine->settled);

    auto const impostor = read(native.pid());
    ASSERT_TRUE(impostor);
    EXPECT_EQ(impostor->info.name, "native-impostor");
    EXPECT_EQ(impostor->info.path, (bin / "native-impostor").string());
    EXPECT_FALSE(impostor->under_wine());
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
    EXPECT_TRUE(read_back->under_wine());
    EXPECT_FALSE(read_back->wine->settled);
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

// A copy of the shell as wine's loader, running scripts as its Windows programs: first.exe
// waits for a line on the pipe `go` and then runs second.exe in the same process (an exec of
// the same loader file), or has a copy of itself (a fork, read while it is still a copy) do so.
// Each time the process is no longer the one read: read again, it is named by second.exe.
TEST_F(WineNaming, AnotherProgramRunInTheSameProcessIsNoticedThoughTheLoaderIsTheSame)
{
    for (std::string const how : { "exec", "fork-then-exec" }) {
        SCOPED_TRACE(how);
        std::filesystem::path const bin = m_scratch / how;
        Folder folder(bin);
        std::filesystem::copy_file("/bin/sh", bin / "wine", std::filesystem::copy_options::overwrite_existing);
        std::string const go = (bin / "go").string();
        std::string const second = (bin / "second.exe").string();
        ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
        std::string const run_second = "read line < " + go + "; exec " + (bin / "wine").string() + " " + second + "\n";
        write_text(bin / "first.exe", how == "exec" ? run_second : "( " + run_second + ") &\nread line < " + go + "\n");
        // The second program waits for ever, without a child (a blocked open of the pipe).
        write_text(bin / "second.exe", "read line < " + go + "\n");
        Runner wine(folder.fd(), "wine", { "wine", (bin / "first.exe").string() });
        ASSERT_TRUE(wine.running());

        // The process that runs second.exe in the end: the first, or the copy it makes.
        pid_t runs_second = wine.pid();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (how != "exec" && runs_second == wine.pid() && std::chrono::steady_clock::now() < deadline) {
            for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
                std::string const stat = read_text(entry.path() / "stat");
                auto const close_paren = stat.rfind(')');
                if (close_paren != std::string::npos && stat.compare(close_paren, 4, ") S ") == 0
                    && std::stoi(stat.substr(close_paren + 4)) == wine.pid())
                    runs_second = std::stoi(entry.path().filename().string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(runs_second, how == "exec" ? 0 : wine.pid()) << "no copy was made";
        auto const first = read(runs_second);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->info.name, "first.exe");
        EXPECT_TRUE(unchanged(*first));

        {
            std::ofstream tell(go);
            tell << "go\n";
        }
        std::string const cmdline = "/proc/" + std::to_string(runs_second) + "/cmdline";
        while (read_text(cmdline).find("second.exe") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(unchanged(*first)) << "the program run in the same process went unnoticed";
        auto const again = read(runs_second);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->info.name, "second.exe");
        if (runs_second != wine.pid())
            kill(runs_second, SIGKILL);
    }
}

}
}
