#include "app/shell/gtk/startup.h"

#include "app/pages/app_config.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/shell/gtk/tray.h"
#include "app/system/linux/webkit_environment.h"
#include "app/session/startup.h"

#include <gtk/gtk.h>

namespace dorv::app {

namespace {

// Made once the display is open; kept until the process ends.
Shell* g_shell = nullptr;

// What the event loop's first turn needs.
struct Running {
    AppHandle app;
    std::vector<std::string> arguments;
    PollerBody poller;
};

// Set before the event loop runs and kept until the process ends; read on the main thread.
Running* g_running = nullptr;

gboolean run_setup(gpointer)
{
    Status const status = setup_app(g_running->app, g_running->arguments, g_running->poller);
    if (!status)
        fail_start(status.error());
    return G_SOURCE_REMOVE;
}

gboolean run_second_instance(gpointer data)
{
    auto* start = static_cast<SecondStart*>(data);
    on_second_instance(g_running->app, start->arguments, start->working_folder);
    delete start;
    return G_SOURCE_REMOVE;
}

}

void run_tray_app(int argc, char** argv, PollerBody poller)
{
    quiet_webkit_at_rest(argv);
    std::vector<std::string> const arguments = command_line_arguments(argc, argv);

    // The context is built on a thread of its own with a large stack, and handed back here.
    AppContext context = build_context_on_large_stack([] { return build_app_context(ui_assets()); });

    // The one-instance check comes first: a second start ends here, before any window or tray
    // icon exists. Handovers that arrive before the event loop runs wait in its queue.
    claim_instance_or_hand_over(arguments,
        [](SecondStart start) { g_idle_add(run_second_instance, new SecondStart(std::move(start))); });

    if (!gtk_init_check(&argc, &argv))
        fail_start("cannot open the display");
    g_set_prgname(std::string(k_lower_name).c_str());
    g_set_application_name(std::string(k_product_name).c_str());

    g_shell = &make_app_shell(std::move(context), make_gtk_backend);
    AppHandle const app(*g_shell);
    g_running = new Running { app, arguments, std::move(poller) };
    g_shell->create_window(k_main_window, k_main_window.page);
    g_idle_add(run_setup, nullptr);

    // Quit ends the loop; the app has no other way out of it.
    g_shell->run();
    flush_tray();
    stop_app("", 0);
}

}
