/*
 * Starts the tray app on Windows. A SystemShell gets a context builder, which fills in the
 * program's default window icon, and a backend maker, which turns that icon back into a window
 * icon and builds the Windows backend with the caller's web view maker. run_app then drives both.
 */
#include "app/shell/win32/run_tray_app.h"

#include "app/session/command_line.h"
#include "app/shell/win32/backend.h"
#include "app/shell/win32/tray_icon.h"
#include "app/system/win32/window_icon.h"

namespace dorv::app {

namespace {

// The program's own icon group is the default window icon.
AppContext windows_context()
{
    AppContext context;
    if (auto icon = win32::default_window_icon())
        context.default_window_icon = RgbaImage { icon->width, icon->height, std::move(icon->pixels) };
    return context;
}

}

void run_tray_app(int argc, char** argv, PollerBody poller, win32::WebViewMaker make_web_view)
{
    SystemShell system;
    system.build_context = windows_context;
    // make_web_view is captured by reference; run_app runs within this frame.
    system.make_backend = [&make_web_view](AppContext const& context) -> Result<std::unique_ptr<ShellBackend>> {
        win32::UniqueIcon window_icon;
        // A picture that can't be converted leaves window_icon empty; the backend is still made.
        if (auto const& icon = context.default_window_icon)
            window_icon = win32::icon_from_rgba(icon->width, icon->height, icon->pixels);
        auto backend = win32::Backend::create(std::move(make_web_view), std::move(window_icon));
        if (!backend)
            return Result<std::unique_ptr<ShellBackend>>::failure(backend.error());
        return std::unique_ptr<ShellBackend>(std::move(*backend));
    };
    run_app(command_line_arguments(argc, argv), std::move(poller), system);
}

}
