#pragma once

// Start at login on Windows as autostart.h offers it, through a `reg` program named here: the
// system's own one in the app, any other in tests (one that can't be started, for instance).

#include "core/result.h"

#include <filesystem>

namespace dorv::app::win32 {

// The system's own `reg`, by its full path.
std::filesystem::path system_reg_program();

bool autostart_query(std::filesystem::path const& reg);

// Off also fails when `reg` can't be started to delete the value nor to look for it: the value
// may still be there, and start at login is never reported off while it may be on.
Status set_autostart(std::filesystem::path const& reg, bool on);

}
