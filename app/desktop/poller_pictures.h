#pragma once

#include "app/guard_link/poller_logic.h"

#include <string_view>

namespace dorv::app {

// The PNG file of a tray state's picture; empty for `Normal`, which shows the app's own icon.
std::string_view tray_picture_png(TrayState state);

}
