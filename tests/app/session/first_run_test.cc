#include "app/pages/app_config.h"
#include "app/session/first_run.h"
#include "platform/os_error.h"
#include "tests/support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;

// --- First-run start at login -----------------------------------------------------------------

// A stand-in for set_autostart that counts its calls and answers as told.
struct FakeAutostart {
    int calls { 0 };
    bool last_on { false };
    bool succeed { true };
    std::function<Status(bool)> function()
    {
        return [this](bool on) {
            ++calls;
            last_on = on;
            return succeed ? Status() : Status::failure("Windows didn't take the change.");
        };
    }
};

class FirstRunTest : public ::testing::Test {
protected:
    fs::path marker() const { return m_folder / "autostart-set"; }

    test::TempDir m_tmp { "first-run" };
    fs::path m_root = m_tmp.path();
    fs::path m_folder = m_root / "config" / std::string(k_app_identifier);
};

TEST_F(FirstRunTest, FirstRunMakesTheFolderTurnsAutostartOnAndWritesTheMarker)
{
    FakeAutostart autostart;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).outcome, FirstRun::Done);
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_TRUE(autostart.last_on);
    EXPECT_EQ(test::read_text(marker()), "1");

    // Later starts leave start at login as it is, also after the user turned it off.
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).outcome, FirstRun::AlreadyDone);
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_EQ(test::read_text(marker()), "1");
}

TEST_F(FirstRunTest, AFailedTurnOnWritesNoMarkerAndTheNextStartTriesAgain)
{
    FakeAutostart autostart;
    autostart.succeed = false;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).outcome, FirstRun::AutostartFailed);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::is_directory(m_folder)); // the folder is made before the attempt

    autostart.succeed = true;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).outcome, FirstRun::Done);
    EXPECT_EQ(autostart.calls, 2);
    EXPECT_EQ(test::read_text(marker()), "1");
}

TEST_F(FirstRunTest, AnythingNamedLikeTheMarkerCountsAsDoneAndIsLeftAlone)
{
    FakeAutostart autostart;
    fs::create_directories(m_folder);
    std::ofstream(marker()) << "whatever was there";
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).outcome, FirstRun::AlreadyDone);
    EXPECT_EQ(test::read_text(marker()), "whatever was there");

    fs::remove(marker());
    fs::create_symlink(m_root / "nowhere", marker()); // a dangling link still exists
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).outcome, FirstRun::AlreadyDone);
    EXPECT_EQ(autostart.calls, 0);
    EXPECT_FALSE(fs::exists(m_root / "nowhere"));
}

TEST_F(FirstRunTest, WhereTheMarkerCantBeWrittenStartAtLoginIsLeftAloneAndTheUserToldWhy)
{
    FakeAutostart autostart;
    FirstRunStep const no_folder = turn_on_autostart_once(std::nullopt, autostart.function());
    EXPECT_EQ(no_folder.outcome, FirstRun::NoFolder);
    EXPECT_EQ(no_folder.notice,
        "Dorv can't save its settings (the system names no folder for them), so start at login is left as it is.");
    EXPECT_EQ(autostart.calls, 0);

    // The data folder's place is taken by a file: it cannot be made and the marker cannot be
    // written. Turned on at every start, start at login would undo the user's "off" each time:
    // it is not touched, start after start, and each start says why.
    fs::create_directories(m_folder.parent_path());
    std::ofstream(m_folder) << "x";
    for (int start = 0; start < 2; ++start) {
        FirstRunStep const step = turn_on_autostart_once(m_folder, autostart.function());
        EXPECT_EQ(step.outcome, FirstRun::Unrecordable);
        // The system's words come once, after the sentence, as the system says them: never
        // inside parentheses of their own around their "(os error N)".
        std::string const sentence = "Dorv can't save its settings in " + m_folder.string() + ", so start at login is left as it is. ";
        EXPECT_THAT(step.notice,
            ::testing::AnyOf(sentence + platform::os_error_text(EEXIST), sentence + platform::os_error_text(ENOTDIR)));
    }
    EXPECT_EQ(autostart.calls, 0);

    // Once the folder can be written, the first run happens after all, and says nothing.
    fs::remove(m_folder);
    FirstRunStep const later = turn_on_autostart_once(m_folder, autostart.function());
    EXPECT_EQ(later.outcome, FirstRun::Done);
    EXPECT_EQ(later.notice, "");
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_EQ(test::read_text(marker()), "1");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1) << "nothing else is left there";
}

TEST_F(FirstRunTest, ASuccessfulStepSaysNothing)
{
    FakeAutostart autostart;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).notice, "");
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).notice, "");
    autostart.succeed = false;
    fs::remove(marker());
    // A failed turn-on is tried again at the next start, quietly.
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()).notice, "");
}

}
}
