// What each system's backend provides beside the backend itself, as the recording backend's
// tests have it: no picture is decoded and no notification goes anywhere.

#include "app/desktop/app_context.h"
#include "app/desktop/notifications.h"

namespace dorv::app {

std::optional<RgbaImage> decode_png(std::string_view) { return std::nullopt; }

void show_notification_now(std::string const&) { }

}
