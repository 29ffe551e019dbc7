// Starting programs for the pages: by path, and by name through the same look-up the system's
// `start` does, with real child programs under awkward names. Each child leaves a note (see
// programs/dorv_launch_target.cc) and waits for the test's word before it ends.

#include "app/system/launch.h"
#include "platform/environment.h"
#include "platform/win32/text.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <set>

namespace dorv::win32_test {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

// One child's note, split at its first newline. program is compared with the path the test
// expects, and rest is searched for lines such as "arguments 1", "no console window" or "holds no
// event".
struct Note {
    std::string program;
    std::string rest; // the lines after the program's path
};

// Gives each test a folder placed first on PATH, a notes folder and a named manual-reset event
// that keeps children running until released. The environment set here reaches every child started
// during the test.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus a counter make the event name differ for each test in the run; in
        // process 4242 the third test uses "dorv-launch-hold-4242-3".
        static unsigned counter = 0;
        std::wstring const unique = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        m_hold_name = L"Local\\dorv-launch-hold-" + unique;
        // Manual reset and initially unsignalled: once set, every waiting child sees it until
        // notes_of resets it. DLT_VAR, set below, makes a name expanded by an interpreter read
        // "evil".
        m_hold = CreateEventW(nullptr, TRUE, FALSE, m_hold_name.c_str());
        ASSERT_NE(m_hold, nullptr);
        // The old PATH is kept as UTF-8, empty when unset, so TearDown can restore it. The
        // programs folder goes in front so its copies win over any same-named program further
        // down.
        m_old_path = platform::environment_variable("PATH").value_or("");
        set(L"PATH", (m_programs.path().native() + L";" + to_wide(m_old_path)).c_str());
        set(L"DORV_LAUNCH_NOTES", m_notes.path().c_str());
        set(L"DORV_LAUNCH_HOLD", m_hold_name.c_str());
        set(L"DLT_VAR", L"evil");
    }

    // The event is set before the waits so that any child still holding on ends within k_patience,
    // and its handle is closed only after that.
    void TearDown() override
    {
        SetEvent(m_hold);
        for (HANDLE child : m_children) {
            WaitForSingleObject(child, static_cast<DWORD>(std::chrono::milliseconds(k_patience).count()));
            CloseHandle(child);
        }
        CloseHandle(m_hold);
        set(L"PATH", to_wide(m_old_path).c_str());
        // DORV_LAUNCH_EVENT is set by one test only but is removed after every test; a null value
        // deletes a variable.
        for (auto const* name : { L"DORV_LAUNCH_NOTES", L"DORV_LAUNCH_HOLD", L"DLT_VAR", L"DORV_LAUNCH_EVENT" })
            set(name, nullptr);
    }

    // The result is ignored: a failed set would show up as a wrong program or a missing note.
    static void set(wchar_t const* name, wchar_t const* value) { SetEnvironmentVariableW(name, value); }

    // The target program under `name` in `folder` (the folder on the search path by default).
    fs::path target(std::wstring_view name, fs::path const* folder = nullptr)
    {
        // Every name gets a copy of the same built program, and each copy records its own path, so
        // the note shows which name actually ran. Existing copies are overwritten.
        fs::path const place = (folder != nullptr ? *folder : m_programs.path()) / name;
        fs::create_directories(place.parent_path());
        fs::copy_file(built_program("dorv_launch_target.exe"), place, fs::copy_options::overwrite_existing);
        return place;
    }

    // Follows a child that start_program reported: it must still be running (nothing waited for
    // it), and once released, the notes of every program that ran are read.
    std::vector<Note> notes_of(std::uint32_t pid)
    {
        // SYNCHRONIZE lets the waits below work. The handle goes into m_children at once, so
        // TearDown waits for and closes it even if an expectation here fails.
        HANDLE const child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        EXPECT_NE(child, nullptr) << "child " << pid;
        if (child == nullptr)
            return {};
        m_children.push_back(child);
        EXPECT_TRUE(wait_until([&] { return fs::exists(m_notes.path() / (std::to_wstring(pid) + L".txt")); }))
            << "child " << pid << " left no note";
        // A zero timeout returning WAIT_TIMEOUT proves the child is still running, so
        // start_program did not wait for it to end; it can't end before the event is set.
        EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child ended before it was released";
        SetEvent(m_hold);
        EXPECT_EQ(WaitForSingleObject(child, static_cast<DWORD>(std::chrono::milliseconds(k_patience).count())),
            static_cast<DWORD>(WAIT_OBJECT_0));
        // Resetting makes the next child started in the same test wait again.
        ResetEvent(m_hold);
        // Every note is read, not only this pid's, so a decoy that also ran turns up as a second
        // note.
        return all_notes();
    }

    // Each .txt note is parsed and then deleted, so the next call sees only new notes. For
    // example, "C:\x\dlt.exe\narguments 1\n" gives program "C:\x\dlt.exe" and rest "arguments
    // 1\n"; a note with no newline gets an empty rest.
    std::vector<Note> all_notes() const
    {
        std::vector<Note> notes;
        for (auto const& entry : fs::directory_iterator(m_notes.path())) {
            if (entry.path().extension() != L".txt")
                continue;
            std::string const text = read_whole_file(entry.path());
            std::size_t const end = text.find('\n');
            notes.push_back({ text.substr(0, end), end == std::string::npos ? "" : text.substr(end + 1) });
            fs::remove(entry.path());
        }
        return notes;
    }

    // The folder name has a space, so the search path itself contains one.
    TempFolder m_programs { L"search path" };
    TempFolder m_notes;

private:
    std::wstring m_hold_name;
    HANDLE m_hold { nullptr };
    std::string m_old_path;
    std::vector<HANDLE> m_children;
};

std::string utf8(fs::path const& path) { return platform::path_to_utf8(path); }

TEST_F(LaunchTest, AwkwardNamesStartOneProgramOfExactlyThatName)
{
    // For each case the expected program and its decoys are put on the search path. Exactly one
    // note must appear, naming the expected file, and the folder is emptied before the next case.
    struct Case {
        std::wstring name;                // as the page passes it
        std::wstring file;                // the program that must start
        std::vector<std::wstring> decoys; // what a command interpreter would have made of the name
    };
    // DLT_VAR is "evil", so expanding %DLT_VAR% or !DLT_VAR! would give dltevil.exe, and a caret
    // read as an escape would leave dltx.exe. In the last case, a file named exactly "dlt plain"
    // is itself a decoy.
    std::vector<Case> const cases {
        { L"dlt two words.exe", L"dlt two words.exe", { L"dlt.exe", L"dlt two.exe" } },
        { L"dlt&dlt_b.exe", L"dlt&dlt_b.exe", { L"dlt.exe", L"dlt_b.exe" } },
        { L"dlt ^& dlt_b.exe", L"dlt ^& dlt_b.exe", { L"dlt.exe", L"dlt_b.exe", L"dlt & dlt_b.exe" } },
        { L"dlt%DLT_VAR%.exe", L"dlt%DLT_VAR%.exe", { L"dltevil.exe" } },
        { L"dlt!DLT_VAR!.exe", L"dlt!DLT_VAR!.exe", { L"dltevil.exe" } },
        { L"dlt^x.exe", L"dlt^x.exe", { L"dltx.exe" } },
        { L"dlt (1) \u00fcn\u00ef \u6771.exe", L"dlt (1) \u00fcn\u00ef \u6771.exe", { L"dlt.exe" } },
        // Without ".exe" the name gains it: only program files are ever started.
        { L"dlt plain", L"dlt plain.exe", { L"dlt plain", L"dlt.exe" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(to_utf8(c.name));
        fs::path const expected = target(c.file);
        for (auto const& decoy : c.decoys)
            target(decoy);
        auto const started = app::start_program(to_utf8(c.name), std::nullopt);
        ASSERT_TRUE(started) << started.error();
        auto const notes = notes_of(*started);
        // On failure the message shows the second note's program, which is the one that shouldn't
        // have run.
        ASSERT_EQ(notes.size(), 1u) << (notes.size() > 1 ? notes[1].program : "no note");
        EXPECT_EQ(notes[0].program, utf8(expected));
        EXPECT_EQ(notes[0].rest.substr(0, notes[0].rest.find('\n')), "arguments 1");
        for (auto const& entry : fs::directory_iterator(m_programs.path()))
            fs::remove(entry.path());
    }
}

TEST_F(LaunchTest, NamesNoFileCanHaveStartNothingAndSaySo)
{
    // dlt.exe, dlt_b.exe and sub\dlt.exe all exist, so each refusal below comes from the name's
    // form rather than a missing file. Each name must fail with its own text in the message and os
    // error 123.
    target(L"dlt.exe");
    target(L"dlt_b.exe");
    fs::path const below = m_programs.path() / L"sub";
    target(L"dlt.exe", &below);
    // A quote or a bar can't be part of a file name; the rest would name other programs.
    for (std::string const name : { "dlt|dlt_b.exe", "dlt\"&dlt_b.exe", "dlt\" & \"dlt_b.exe", "\"dlt.exe\"", "sub\\dlt.exe",
             "..\\search path\\dlt.exe", "C:dlt.exe", "dlt*.exe", "", "dlt\xff.exe" }) {
        SCOPED_TRACE(name);
        auto const started = app::start_program(name, std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().rfind("Couldn't start " + name + ": ", 0), 0u) << started.error();
        EXPECT_NE(started.error().find("(os error 123)"), std::string::npos) << started.error();
    }
    // By contrast, a well-formed name with no file behind it reports os error 2, and the empty
    // notes folder shows that nothing ran.
    auto const missing = app::launch_program("dlt-missing.exe", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Couldn't start dlt-missing.exe: ", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
    EXPECT_TRUE(all_notes().empty()) << "something started";
}

TEST_F(LaunchTest, AnExistingPathStartsThatFileAndNothingElse)
{
    // Without a console of our own, as the tray app runs, a console program would get a
    // console window of its own unless it is started without one.
    FreeConsole();
    TempFolder elsewhere(L"Program Files & %DLT_VAR% (x86)");
    fs::path const program = target(L"the game \u00e9.exe", &elsewhere.path());
    target(L"game.exe"); // on the search path under the rule's name
    auto const started = app::start_program("game.exe", utf8(program));
    ASSERT_TRUE(started) << started.error();
    auto const notes = notes_of(*started);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].program, utf8(program));
    EXPECT_NE(notes[0].rest.find("no console window"), std::string::npos) << notes[0].rest;
}

TEST_F(LaunchTest, APathThatIsGoneFallsBackToTheName)
{
    // A path to a file that doesn't exist, an empty path and no path at all each fall back to
    // game.exe on the search path.
    fs::path const program = target(L"game.exe");
    for (std::optional<std::string> const& path : { std::optional<std::string>(utf8(m_notes.path() / L"moved away.exe")),
             std::optional<std::string>(""), std::optional<std::string>() }) {
        SCOPED_TRACE(path.value_or("none"));
        auto const started = app::start_program("game.exe", path);
        ASSERT_TRUE(started) << started.error();
        auto const notes = notes_of(*started);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].program, utf8(program));
    }
}

TEST_F(LaunchTest, APathThatCantBeStartedFailsWithTheRulesNameAndTriesNothingElse)
{
    target(L"game.exe");
    // A folder named like a program and a text file ending in .exe both exist but can't start. The
    // error must begin with the rule's name and end with ')', and no note may appear from game.exe
    // on the search path.
    TempFolder folder(L"a folder.exe");
    fs::path const text_file = folder.path() / L"notes.exe";
    std::FILE* file = _wfopen(text_file.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a program", file);
    std::fclose(file);
    for (fs::path const& path : { folder.path(), text_file }) {
        SCOPED_TRACE(utf8(path));
        auto const started = app::launch_program("game.exe", utf8(path));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().rfind("Couldn't start game.exe: ", 0), 0u) << started.error();
        EXPECT_EQ(started.error().back(), ')') << started.error();
    }
    EXPECT_TRUE(all_notes().empty()) << "the name was tried after all";
}

// A program registered with the shell under its name; removed with the object.
class AppPath {
public:
    // Writes the key's default value under HKEY_CURRENT_USER; the size counts the terminating
    // null. The destructor deletes the key, so each case leaves none behind.
    AppPath(std::wstring name, std::wstring const& value, DWORD type)
        : m_key(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::move(name))
    {
        EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), nullptr, type, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }
    ~AppPath() { RegDeleteKeyW(HKEY_CURRENT_USER, m_key.c_str()); }
    AppPath(AppPath const&) = delete;
    AppPath& operator=(AppPath const&) = delete;

private:
    std::wstring m_key;
};

TEST_F(LaunchTest, ProgramsRegisteredWithTheShellAreFoundAfterTheSearchPath)
{
    // Names carry the process id so keys from concurrent runs don't collide. Both the quoted
    // REG_SZ value and the REG_EXPAND_SZ value using DLT_APPS must start the registered program.
    TempFolder elsewhere(L"Registered Apps");
    fs::path const program = target(L"registered one.exe", &elsewhere.path());
    std::wstring const unique = std::to_wstring(GetCurrentProcessId());
    set(L"DLT_APPS", elsewhere.path().c_str());
    struct Case {
        std::wstring name;
        std::wstring value;
        DWORD type;
    };
    for (Case const& c : { Case { L"dlt-quoted-" + unique + L".exe", L"\"" + program.native() + L"\"", REG_SZ },
             Case { L"dlt-expanded-" + unique + L".exe", L"%DLT_APPS%\\registered one.exe", REG_EXPAND_SZ } }) {
        SCOPED_TRACE(to_utf8(c.name));
        AppPath const registered(c.name, c.value, c.type);
        auto const started = app::start_program(to_utf8(c.name), std::nullopt);
        ASSERT_TRUE(started) << started.error();
        auto const notes = notes_of(*started);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].program, utf8(program));
    }

    // Registered and on the search path at once: the copy on the search path must win.
    std::wstring const both = L"dlt-both-" + unique + L".exe";
    AppPath const registered(both, program.native(), REG_SZ);
    fs::path const on_path = target(both);
    auto const started = app::start_program(to_utf8(both), std::nullopt);
    ASSERT_TRUE(started) << started.error();
    auto const notes = notes_of(*started);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].program, utf8(on_path));
    set(L"DLT_APPS", nullptr);
}

TEST_F(LaunchTest, TheWorkingFolderIsNotSearched)
{
    TempFolder here;
    target(L"dlt-here.exe", &here.path());
    // The old directory is restored before any assertion, so a failure doesn't leave the process
    // in the temporary folder.
    wchar_t old[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, old);
    ASSERT_TRUE(SetCurrentDirectoryW(here.path().c_str()));
    auto const started = app::start_program("dlt-here.exe", std::nullopt);
    SetCurrentDirectoryW(old);
    // The program exists only in the working folder, so a failure with os error 2 shows that
    // folder was not searched.
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
}

TEST_F(LaunchTest, TheChildHoldsNoneOfOurHandles)
{
    // The event is inheritable, and its handle value reaches the child through DORV_LAUNCH_EVENT.
    // The child must report "holds no event", and the event must still be unsignalled afterwards.
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE const event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    set(L"DORV_LAUNCH_EVENT", std::to_wstring(reinterpret_cast<std::uintptr_t>(event)).c_str());
    fs::path const program = target(L"game.exe");
    auto const started = app::start_program("game.exe", utf8(program));
    ASSERT_TRUE(started) << started.error();
    auto const notes = notes_of(*started);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].rest.find("holds no event"), std::string::npos) << notes[0].rest;
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child signalled our event";
    CloseHandle(event);
}

}
}
