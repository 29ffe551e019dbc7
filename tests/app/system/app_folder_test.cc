/*
 * Checks that app_data_folder is XDG_CONFIG_HOME joined with k_app_identifier, setting the
 * variable for the test and restoring its old value, or unsetting it, afterwards.
 */
#include "app/pages/app_config.h"
#include "app/system/app_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;

TEST(StartupDataFolder, IsTheConfigFolderJoinedWithTheAppIdentifier)
{
    char const* old = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(app_data_folder(), fs::path("/somewhere/config") / std::string(k_app_identifier));
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}
}
