#include "app/shell/win32/startup.h"

#include "app/pages/app_config.h"
#include "app/session/startup.h"
#include "app/shell/win32/backend.h"
#include "app/shell/win32/tray.h"
#include "app/shell/win32/tray_icon.h"
#include "app/system/win32/window_icon.h"

namespace dorv::app {

namespace {

int g_exit_status = 0;
// Made before the loop runs and kept until the process ends.
Shell* g_shell = nullptr;

// The program's own icon group is the default window icon.
AppContext windows_context()
{
    AppContext context;
    if (auto icon = win32::default_window_icon())
        context.default_window_icon = RgbaImage { icon->width, icon->height, std::move(icon->pixels) };
    return context;
}

}

void end_app(int status)
{
    g_exit_status = status;
    g_shell->quit();
}

void run_tray_app(int argc, char** argv, PollerBody poller, win32::WebViewMaker make_web_view)
{
    std::vector<std::string> const arguments = command_line_arguments(argc, argv);
    AppContext context = build_context_on_large_stack(windows_context);

    // The loop first (a message-only window, nothing on the screen), so that a handover that
    // arrives before it runs waits in its queue.
    win32::UniqueIcon window_icon;
    if (auto const& icon = context.default_window_icon)
        window_icon = win32::icon_from_rgba(icon->width, icon->height, icon->pixels);
    auto backend = win32::Backend::create(std::move(make_web_view), std::move(window_icon));
    if (!backend)
        fail_start(backend.error());
    auto post = (*backend)->loop().poster();

    // A second start ends here, before any window or tray icon exists.
    claim_instance_or_hand_over(arguments, [post](SecondStart start) {
        post([start = std::move(start)] { on_second_instance(AppHandle(*g_shell), start.arguments, start.working_folder); });
    });

    g_shell = &make_app_shell(std::move(context),
        [&backend](AppContext const&) -> std::unique_ptr<ShellBackend> { return std::move(*backend); });
    AppHandle const app(*g_shell);

    if (!g_shell->create_window(k_main_window, k_main_window.page))
        fail_start("the main window can't be made");
    g_shell->backend().post([app, arguments, poller = std::move(poller)] {
        if (Status const set_up = setup_app(app, arguments, poller); !set_up)
            fail_start(set_up.error());
    });

    g_shell->run();
    g_shell->remove_tray_icons();
    stop_app("", g_exit_status);
}

}
