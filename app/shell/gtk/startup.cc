#include "app/shell/gtk/startup.h"

#include "app/pages/app_config.h"
#include "app/desktop/app_context.h"
#include "app/system/autostart.h"
#include "app/pages/commands.h"
#include "app/desktop/main_thread.h"
#include "app/desktop/page_recovery.h"
#include "app/desktop/seal_window.h"
#include "app/desktop/tray_handlers.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/shell/gtk/tray.h"
#include "app/system/app_folder.h"
#include "app/system/linux/webkit_environment.h"
#include "app/system/single_instance.h"
#include "app/session/startup.h"
#include "app/pages/worker_pool.h"
#include "platform/thread.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace dorv::app {

namespace {

// Made once the display is open; kept until the process ends.
Shell* g_shell = nullptr;

// Start-up ends here when it cannot go on: nothing else runs yet but threads that may simply
// vanish, so the process ends without running destructors.
[[noreturn]] void stop(std::string const& message, int status)
{
    if (!message.empty())
        std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void fail_start(std::string const& error) { stop("Dorv couldn't start: " + error, 101); }

std::string working_folder()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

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
    std::optional<AppContext> context;
    Status const ran = platform::run_on_new_thread(k_context_stack_bytes, [&] {
        try {
            context = build_app_context(ui_assets());
        } catch (...) {
        }
    });
    if (!ran)
        stop("unable to create thread with 8MiB stack", 101);
    if (!context)
        stop("dorv: building the app context failed", 101);

    // The one-instance check comes first: a second start ends here, before any window or tray
    // icon exists. Handovers that arrive before the event loop runs wait in its queue.
    auto role = claim_single_instance(session_instance_key(k_app_identifier), { arguments, working_folder() },
        [](SecondStart start) { g_idle_add(run_second_instance, new SecondStart(std::move(start))); });
    if (!role)
        fail_start(role.error());
    if (*role == InstanceRole::HandedOver)
        stop("", 0);

    if (!gtk_init_check(&argc, &argv))
        fail_start("cannot open the display");
    g_set_prgname(std::string(k_lower_name).c_str());
    g_set_application_name(std::string(k_product_name).c_str());

    // All of this lives until the process ends; the app leaves through _Exit, so nothing waits
    // for an exchange still blocked on the guard.
    // The commands need the shell for the seal window, and the shell needs the commands.
    CommandServices services = base_command_services();
    services.file_icon_data_url = [](std::string const& path) { return file_icon_data_url(path, main_thread_of(AppHandle(*g_shell))); };
    services.away_question = [] { away_question(AppHandle(*g_shell)); };
    auto* pool = new WorkerPool();
    auto* commands = new Commands(*pool, std::move(services));
    auto* app_context = new AppContext(std::move(*context));
    g_shell = new Shell(*app_context, *commands, make_gtk_backend(*app_context));
    AppHandle const app(*g_shell);
    g_running = new Running { app, arguments, std::move(poller) };

    g_shell->set_close_handler([app](std::string const& label) { return on_main_window_event(app, label); });
    install_page_recovery(*g_shell);
    g_shell->create_window(k_main_window, k_main_window.page);
    g_idle_add(run_setup, nullptr);

    // Quit ends the loop; the app has no other way out of it.
    g_shell->run();
    flush_tray();
    stop("", 0);
}

Status setup_app(AppHandle const& app, std::vector<std::string> const& arguments, PollerBody const& poller)
{
    if (Status tray = build_tray(app); !tray)
        return tray;
    if (!wants_hidden(arguments))
        show_main_window(app);
    turn_on_autostart_once(app_data_folder(), set_autostart);
    if (poller) {
        if (Status started = platform::start_detached_thread(k_poller_stack_bytes, [poller, app] { poller(app); }); !started)
            return started;
    }
    return {};
}

void on_second_instance(AppHandle const& app, std::vector<std::string> const&, std::string const&)
{
    show_main_window(app);
}

}
