/*
 * Finds the per-user folders on Linux. config_home takes an absolute $XDG_CONFIG_HOME, else the
 * home folder plus .config, and app_data_folder puts the app's identifier under that. The home
 * folder comes from an absolute $HOME, else from the user database entry of the real user id; when
 * neither gives an absolute path, every function here gives none.
 */
#include "app/system/app_folder.h"

#include "app/pages/app_config.h"
#include "app/system/linux/config_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace dorv::app {

namespace {

std::optional<std::filesystem::path> home_folder()
{
    if (char const* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home);
    // A fixed buffer for the entry's strings: an entry too big for it makes getpwuid_r fail, and
    // no home folder comes back.
    std::vector<char> buffer(16384);
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}

std::optional<std::filesystem::path> config_home()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (char const* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::filesystem::path(config);
    if (auto home = home_folder())
        return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> app_data_folder()
{
    auto config = config_home();
    if (!config)
        return std::nullopt;
    return *config / std::string(k_app_identifier);
}

}
