// dorv: the tray app. Everything of start-up is in run_tray_app; the poller is the one thread
// it starts once the tray icon is up, which goes on from where the app's start before it had
// followed the guard when a fault ended that one.

#include "app/desktop/poller.h"
#include "app/shell/gtk/run_tray_app.h"

int main(int argc, char** argv)
{
    dorv::app::run_tray_app(argc, argv, [](dorv::app::AppHandle app) { dorv::app::poll_guard(app, dorv::app::poller_carry()); });
}
