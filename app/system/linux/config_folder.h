#pragma once

// The user's XDG configuration folder, which holds the autostart entries and the app's own folder.

#include <filesystem>
#include <optional>

namespace dorv::app {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home folder from the
// user database when HOME is no absolute path). None when neither gives an absolute path.
std::optional<std::filesystem::path> config_home();

}
