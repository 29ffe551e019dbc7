#pragma once
// The tray app's per-user data folder: where it keeps the little state it owns (the marker of
// the first-run start at login). Linux: the XDG configuration folder joined with the app
// identifier; Windows: the roaming application-data folder joined with the app identifier.

#include <filesystem>
#include <optional>

namespace dorv::app {

// None when the system gives no such folder (no home, no roaming folder). The folder is not
// created here.
std::optional<std::filesystem::path> app_data_folder();

}
