// The app data folder: the user's roaming folder joined with the app identifier.

#include "app/system/app_folder.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

namespace dorv::app {
namespace {

TEST(AppDataFolder, IsTheRoamingFolderOfTheUserJoinedWithTheAppIdentifier)
{
    auto const folder = app_data_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->filename(), std::filesystem::path(L"app.dorv.tray"));
    // The environment names the same roaming folder, independently of the known-folder call.
    auto const roaming = platform::environment_variable("APPDATA");
    ASSERT_TRUE(roaming);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(folder->parent_path(), platform::path_from_utf8(*roaming), error))
        << platform::path_to_utf8(*folder) << " vs " << *roaming << ": " << error.message();
    EXPECT_TRUE(folder->is_absolute());
}

}
}
