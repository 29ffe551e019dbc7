/*
 * Tests the guard's state store. The data folder comes from the environment and is looked up again
 * at each call. A save followed by a load gives the same state, and a missing file gives the
 * defaults without a message. Unusable text is renamed aside under a name stamped with the clock
 * and is never written over, while a leftover temporary file is ignored. A failed save prints the
 * system error and leaves the earlier file as it was. The Store fixture gives each test its own
 * temporary folder, a data path inside it that does not exist yet, and a fake clock whose fixed
 * reading becomes the suffix of set-aside names.
 */
#include "core/model/saved.h"
#include "guard/store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace dorv::test {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts the old value back.
class EnvVar {
public:
    // A value of std::nullopt unsets the variable for the object's lifetime. The old value is
    // taken before anything is set, so the destructor can put it back.
    EnvVar(char const* name, std::optional<std::string> value)
        : m_name(name)
    {
        // getenv gives null for an unset variable, which leaves m_old empty so the destructor
        // unsets it again. A variable that was set to "" comes back as "".
        if (char const* old = std::getenv(name))
            m_old = old;
        set(value);
    }
    ~EnvVar() { set(m_old); }
    // Copying is deleted because two copies would each restore the variable in their destructors,
    // and the later one would undo the other.
    EnvVar(EnvVar const&) = delete;
    EnvVar& operator=(EnvVar const&) = delete;

private:
    // The overwrite flag 1 makes setenv replace a value that is already there, instead of silently
    // keeping it.
    void set(std::optional<std::string> const& value)
    {
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    char const* m_name;
    std::optional<std::string> m_old;
};

// Files in the data folder other than guard.json, by name.
std::vector<std::string> names_in(fs::path const& dir)
{
    // Every entry is listed, guard.json and subfolders included, and sorted so that comparisons do
    // not depend on the order the directory gives.
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Several fields are set away from their defaults, so a save or load that dropped any of them
// would show up in an equality check.
Saved some_state()
{
    Saved saved;
    saved.bank.bank_ms = 123456;
    saved.bank.day = "2024-03-04";
    saved.level = Level::Gentle;
    saved.setup_done = true;
    saved.sealed.push_back(AppRule { "Game", { "game.exe" }, std::nullopt });
    saved.sealed_sites = { "example.com" };
    return saved;
}

class Store : public ::testing::Test {
protected:
    // m_tmp is declared before m_dir because m_dir's initializer uses it, and members are built in
    // declaration order.
    TempDir m_tmp;
    fs::path m_dir { m_tmp / "data" };
    // This reading never changes during a test, and it is the suffix that set-aside files get, as
    // in guard.json.bad-1700000000123.
    FakeClock m_clock { 1700000000123 };

    void write_state(std::string const& text)
    {
        // The fixture's data folder does not exist until something creates it, so it is made
        // before writing.
        fs::create_directories(m_dir);
        write_text(m_dir / "guard.json", text);
    }
};

// Checks the order of precedence: DORV_DATA_DIR first, then ProgramData with "Dorv" joined on,
// then /var/lib/dorv when neither is set.
TEST(DataDir, FollowsTheEnvironment)
{
    {
        EnvVar data("DORV_DATA_DIR", std::nullopt);
        EnvVar program_data("ProgramData", std::nullopt);
        EXPECT_EQ(data_dir(), fs::path("/var/lib/dorv"));
    }
    {
        EnvVar data("DORV_DATA_DIR", std::nullopt);
        EnvVar program_data("ProgramData", "/srv/programs");
        EXPECT_EQ(data_dir(), fs::path("/srv/programs/Dorv"));
    }
    {
        // Taken as it stands: nothing joined, nothing checked, an empty value counts as set.
        EnvVar data("DORV_DATA_DIR", "/tmp/somewhere/else");
        EnvVar program_data("ProgramData", "/srv/programs");
        EXPECT_EQ(data_dir(), fs::path("/tmp/somewhere/else"));
    }
    {
        // An empty value gives an empty, relative path, so data_file yields a bare "guard.json"
        // that resolves against the working folder.
        EnvVar data("DORV_DATA_DIR", "");
        EXPECT_EQ(data_dir(), fs::path(""));
        EXPECT_EQ(data_file(data_dir(), "guard.json"), fs::path("guard.json"));
    }
    EXPECT_EQ(data_file("/a/b", "guard.json.new"), fs::path("/a/b/guard.json.new"));
}

TEST_F(Store, SaveThenLoadGivesTheSameState)
{
    Saved saved = some_state();
    testing::internal::CaptureStderr();
    save_store(m_dir, saved);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The folder is made (private) on the first save, and only guard.json is left in it.
    EXPECT_EQ(names_in(m_dir), std::vector<std::string> { "guard.json" });
    struct stat st {};
    ASSERT_EQ(stat(m_dir.c_str(), &st), 0);
    // Mode 0700 means only the owner can list, read or write the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_text(m_dir / "guard.json"), write_saved(saved));
    EXPECT_EQ(load_store(m_dir, m_clock), saved);
}

TEST_F(Store, AMissingFileOrFolderGivesTheDefaultsSilently)
{
    testing::internal::CaptureStderr();
    // The first load runs with no folder at all, and the second runs with an empty folder.
    EXPECT_EQ(load_store(m_dir, m_clock), Saved {});
    fs::create_directories(m_dir);
    EXPECT_EQ(load_store(m_dir, m_clock), Saved {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Loading creates nothing.
    EXPECT_TRUE(names_in(m_dir).empty());
}

TEST_F(Store, AnUnusableFileIsSetAsideNotOverwritten)
{
    struct Case {
        char const* what;
        std::string text;
    };
    Case cases[] = {
        { "syntax error", "{\"bank\": " },
        { "empty", "" },
        { "wrong shape", "[1, 2, 3]" },
        { "not text", std::string("\xff\xfe\0\x01", 4) },
    };
    // Each case must come back as Saved {}, be reported on exactly one line, and leave its bytes
    // unchanged under the set-aside name.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake clock never moves, so every case produces the same set-aside name, and the
        // folder is cleared so that each case starts with nothing in it.
        fs::remove_all(m_dir);
        write_state(c.text);

        testing::internal::CaptureStderr();
        Saved loaded = load_store(m_dir, m_clock);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, Saved {});
        // One line, in the guard's form, naming where the old file went.
        EXPECT_EQ(err.rfind("dorv-guard: couldn't read the bank: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_NE(err.find("guard.json.bad-1700000000123"), std::string::npos) << err;

        EXPECT_EQ(names_in(m_dir), std::vector<std::string> { "guard.json.bad-1700000000123" });
        EXPECT_EQ(read_text(m_dir / "guard.json.bad-1700000000123"), c.text);

        // The first save writes the defaults and leaves the set-aside file alone.
        testing::internal::CaptureStderr();
        save_store(m_dir, loaded);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read_text(m_dir / "guard.json.bad-1700000000123"), c.text);
        EXPECT_EQ(load_store(m_dir, m_clock), Saved {});
    }
}

TEST_F(Store, ASetAsideFileNeverReplacesAnEarlierOne)
{
    // Both loads see the same clock reading. The second set-aside therefore needs a name other
    // than the first's, and the test does not assume what that name is.
    write_state("broken once");
    testing::internal::CaptureStderr();
    load_store(m_dir, m_clock);
    write_state("broken twice");
    load_store(m_dir, m_clock); // same clock reading
    testing::internal::GetCapturedStderr();

    auto names = names_in(m_dir);
    ASSERT_EQ(names.size(), 2u);
    std::vector<std::string> texts { read_text(m_dir / names[0]), read_text(m_dir / names[1]) };
    // The texts are sorted on their own because which text sits under which name is not fixed
    // here.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string> { "broken once", "broken twice" }));
}

TEST_F(Store, ALeftoverTemporaryFileIsIgnoredThenRewritten)
{
    Saved saved = some_state();
    save_store(m_dir, saved);
    // This imitates a save cut off after its temporary file was written. Loading must still read
    // guard.json, and the next save must replace the leftover.
    write_text(m_dir / "guard.json.new", "{ half-written");

    testing::internal::CaptureStderr();
    EXPECT_EQ(load_store(m_dir, m_clock), saved);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    saved.bank.bank_ms = 1;
    save_store(m_dir, saved);
    EXPECT_EQ(names_in(m_dir), std::vector<std::string> { "guard.json" });
    EXPECT_EQ(load_store(m_dir, m_clock), saved);
}

// The calls without a folder argument read the environment each time. Setting DORV_DATA_DIR
// directly is used as given, with no "Dorv" joined on, while ProgramData gets "Dorv" joined on.
TEST_F(Store, TheEnvironmentPicksTheFolderAtEachCall)
{
    Saved saved = some_state();
    {
        EnvVar data("DORV_DATA_DIR", m_dir.string());
        save_store(saved);
        EXPECT_EQ(load_store(), saved);
    }
    EXPECT_TRUE(fs::exists(m_dir / "guard.json"));
    EXPECT_FALSE(fs::exists(m_dir / "Dorv"));
    {
        EnvVar data("DORV_DATA_DIR", std::nullopt);
        EnvVar program_data("ProgramData", (m_tmp / "pd").string());
        save_store(saved);
        EXPECT_TRUE(fs::exists(m_tmp / "pd/Dorv/guard.json"));
        EXPECT_EQ(load_store(), saved);
    }
}

TEST_F(Store, AnEmptyDataFolderMeansTheWorkingFolder)
{
    EnvVar data("DORV_DATA_DIR", "");
    fs::create_directories(m_dir);
    fs::path before = fs::current_path();
    // The working folder is changed for the two calls and restored before the checks, so later
    // tests in the process run from the usual folder.
    fs::current_path(m_dir);
    Saved saved = some_state();
    testing::internal::CaptureStderr();
    save_store(saved);
    Saved loaded = load_store();
    std::string err = testing::internal::GetCapturedStderr();
    fs::current_path(before);

    EXPECT_EQ(err, "");
    EXPECT_EQ(loaded, saved);
    EXPECT_EQ(names_in(m_dir), std::vector<std::string> { "guard.json" });
}

// Each case arranges the folder and returns it, then expects the errno text and number on one line
// per failed save. The file or link it set up must be left as it was.
TEST_F(Store, FailedSavesPrintTheSystemErrorAndKeepThePreviousFile)
{
    Saved saved = some_state();
    struct Case {
        char const* what;
        std::function<fs::path()> arrange; // returns the data folder to save into
        std::string message;
    };
    Case cases[] = {
        { "data folder is a file",
            [&] {
                write_text(m_tmp / "plain", "not a folder");
                return m_tmp / "plain";
            },
            "dorv-guard: couldn't save the bank: File exists (os error 17)\n" },
        { "data folder below a file",
            [&] {
                write_text(m_tmp / "plain", "not a folder");
                return m_tmp / "plain/data";
            },
            "dorv-guard: couldn't save the bank: Not a directory (os error 20)\n" },
        { "guard.json is a folder",
            [&] {
                fs::create_directories(m_dir / "guard.json");
                return m_dir;
            },
            "dorv-guard: couldn't save the bank: Is a directory (os error 21)\n" },
        { "temporary name is a link",
            [&] {
                // A first save makes a guard.json exist, so the case also checks that it is kept.
                // The link points at a file that does not exist, and the save fails with ELOOP
                // instead of creating that file through the link.
                save_store(m_dir, Saved {});
                fs::create_symlink(m_tmp / "elsewhere", m_dir / "guard.json.new");
                return m_dir;
            },
            "dorv-guard: couldn't save the bank: Too many levels of symbolic links (os error 40)\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir);
        fs::remove_all(m_tmp / "plain");
        fs::path dir = c.arrange();
        // This stays empty when there is no regular guard.json to compare against.
        std::string before = fs::is_regular_file(dir / "guard.json") ? read_text(dir / "guard.json") : "";

        testing::internal::CaptureStderr();
        Status const first = save_store(dir, saved);
        // The second save shows that every failure is reported again, not only the first one.
        save_store(dir, saved);
        // Once per failed save, and the caller is told the same error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + c.message);
        ASSERT_FALSE(first.ok());
        // The returned error is the message without the prefix and the newline.
        EXPECT_EQ("dorv-guard: couldn't save the bank: " + first.error() + "\n", c.message);
        if (fs::is_regular_file(dir / "guard.json")) {
            EXPECT_EQ(read_text(dir / "guard.json"), before);
        }
        EXPECT_FALSE(fs::exists(m_tmp / "elsewhere"));
        if (fs::exists(m_tmp / "plain")) {
            EXPECT_EQ(read_text(m_tmp / "plain"), "not a folder");
        }
    }
}

TEST_F(Store, AFolderInPlaceOfTheStateFileIsLeftAlone)
{
    // A folder named guard.json is neither moved aside nor reported on, unlike unusable text in a
    // file.
    fs::create_directories(m_dir / "guard.json");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_store(m_dir, m_clock), Saved {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names_in(m_dir), std::vector<std::string> { "guard.json" });
    EXPECT_TRUE(fs::is_directory(m_dir / "guard.json"));
}

}
}
