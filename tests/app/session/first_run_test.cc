#include "app/pages/app_config.h"
#include "app/session/first_run.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::Done);
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_TRUE(autostart.last_on);
    EXPECT_EQ(test::read_text(marker()), "1");

    // Later starts leave start at login as it is, also after the user turned it off.
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AlreadyDone);
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_EQ(test::read_text(marker()), "1");
}

TEST_F(FirstRunTest, AFailedTurnOnWritesNoMarkerAndTheNextStartTriesAgain)
{
    FakeAutostart autostart;
    autostart.succeed = false;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AutostartFailed);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::is_directory(m_folder)); // the folder is made before the attempt

    autostart.succeed = true;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::Done);
    EXPECT_EQ(autostart.calls, 2);
    EXPECT_EQ(test::read_text(marker()), "1");
}

TEST_F(FirstRunTest, AnythingNamedLikeTheMarkerCountsAsDoneAndIsLeftAlone)
{
    FakeAutostart autostart;
    fs::create_directories(m_folder);
    std::ofstream(marker()) << "whatever was there";
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AlreadyDone);
    EXPECT_EQ(test::read_text(marker()), "whatever was there");

    fs::remove(marker());
    fs::create_symlink(m_root / "nowhere", marker()); // a dangling link still exists
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AlreadyDone);
    EXPECT_EQ(autostart.calls, 0);
    EXPECT_FALSE(fs::exists(m_root / "nowhere"));
}

TEST_F(FirstRunTest, NoFolderOrAnUnwritableOneNeverStopsStartUp)
{
    FakeAutostart autostart;
    EXPECT_EQ(turn_on_autostart_once(std::nullopt, autostart.function()), FirstRun::NoFolder);
    EXPECT_EQ(autostart.calls, 0);

    // The data folder's place is taken by a file: it cannot be made and the marker cannot be
    // written; start at login is still turned on and the step ends quietly.
    fs::create_directories(m_folder.parent_path());
    std::ofstream(m_folder) << "x";
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::Done);
    EXPECT_EQ(autostart.calls, 1);
}

}
}
