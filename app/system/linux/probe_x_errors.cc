/*
 * Routes Xlib's single process-wide error handler: on_x_error drops errors on connections listed
 * by swallow_x_errors_of (until let_go_x_errors_of), and passes all others to the handler
 * claim_x_error_handler displaced. A mutex guards the list and the saved handler.
 */
#include "app/system/linux/probe_x_errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace dorv::app {

namespace {

std::mutex g_registry_mutex;
std::vector<Display*> g_probe_displays;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error)
{
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_registry_mutex);
        if (std::find(g_probe_displays.begin(), g_probe_displays.end(), display) != g_probe_displays.end())
            return 0;
        previous = g_previous_handler;
    }
    // Called after the lock is released, so the earlier handler may itself register or release a
    // connection without deadlocking.
    return previous ? previous(display, error) : 0;
}

}

void swallow_x_errors_of(Display* display)
{
    std::lock_guard lock(g_registry_mutex);
    g_probe_displays.push_back(display);
}

void let_go_x_errors_of(Display* display)
{
    std::lock_guard lock(g_registry_mutex);
    std::erase(g_probe_displays, display);
}

void claim_x_error_handler()
{
    XErrorHandler const old = XSetErrorHandler(on_x_error);
    // A repeat claim gets on_x_error back; saving it as the previous handler would make other
    // connections' errors loop forever.
    if (old != on_x_error) {
        std::lock_guard lock(g_registry_mutex);
        g_previous_handler = old;
    }
}

}
