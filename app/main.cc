// dorv-app: the tray app's own program, which the program the user starts (`dorv`, app/watcher)
// runs and watches. Everything of start-up is in run_tray_app; the poller is the one thread it
// starts once the tray icon is up, which goes on from where the app's start before it had
// followed the guard when a fault ended that one, and judges the guard's run against the
// user's start rather than this process's.

#include "app/desktop/poller.h"
#include "app/shell/gtk/run_tray_app.h"
#include "app/shell/gtk/watched_start.h"

int main(int argc, char** argv)
{
    dorv::app::run_tray_app(argc, argv, [](dorv::app::AppHandle app) {
        dorv::app::poll_guard(app, dorv::app::app_start_since_boot_ms(), dorv::app::poller_carry());
    });
}
