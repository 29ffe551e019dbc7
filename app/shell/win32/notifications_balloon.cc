// Notifications on Windows (notifications.h): a balloon from the tray icon, titled "Dorv",
// its text as it comes (the notification area reads no markup). Shown at once; a failure, or
// no tray icon, is swallowed.

#include "app/desktop/notifications.h"
#include "app/shell/win32/tray_icon.h"

namespace dorv::app {

void show_notification_now(std::string const& text)
{
    (void)win32::show_tray_balloon("Dorv", notification_body(text, BodyMarkup::Plain));
}

}
