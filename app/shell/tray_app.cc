#include "app/shell/tray_app.h"

#include "app/desktop/main_thread.h"
#include "app/desktop/notifications.h"
#include "app/desktop/page_commands.h"
#include "app/desktop/page_recovery.h"
#include "app/desktop/seal_window.h"
#include "app/desktop/tray_handlers.h"
#include "app/pages/app_config.h"
#include "app/pages/commands.h"
#include "app/pages/worker_pool.h"
#include "app/session/command_line.h"
#include "app/session/first_run.h"
#include "app/system/app_folder.h"
#include "app/system/autostart.h"
#include "app/system/program_icons.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace dorv::app {

void stop_app(std::string const& message, int status)
{
    if (!message.empty())
        std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void fail_start(std::string const& error) { stop_app("Dorv couldn't start: " + error, 101); }

AppContext build_context_on_large_stack(std::function<AppContext()> const& build)
{
    std::optional<AppContext> context;
    Status const ran = platform::run_on_new_thread(k_context_stack_bytes, [&] {
        try {
            context = build();
        } catch (...) {
        }
    });
    if (!ran)
        stop_app("unable to create thread with 8MiB stack", 101);
    if (!context)
        stop_app("dorv: building the app context failed", 101);
    return std::move(*context);
}

Shell& make_app_shell(AppContext context,
    std::function<Result<std::unique_ptr<ShellBackend>>(AppContext const&)> const& make_backend)
{
    // The commands need the shell for the seal window, and the shell needs the commands.
    static Shell* shell = nullptr;
    CommandServices services = base_command_services();
    services.file_icon_data_url = [](std::string const& path) { return file_icon_data_url(path, main_thread_of(AppHandle(*shell))); };
    services.away_question = [] { away_question(AppHandle(*shell)); };
    auto* pool = new WorkerPool();
    auto* commands = new Commands(*pool, std::move(services));
    auto* app_context = new AppContext(std::move(context));
    auto backend = make_backend(*app_context);
    if (!backend)
        fail_start(backend.error());
    shell = new Shell(*app_context, page_commands_bridge(*commands), std::move(*backend));
    AppHandle const app(*shell);
    shell->set_close_handler([app](std::string const& label) { return on_main_window_event(app, label); });
    install_page_recovery(*shell);
    return *shell;
}

std::string working_folder()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    if (error)
        return {};
    // UTF-8 on every system (a narrow path on Windows would go through the ANSI code page).
    std::u8string const text = folder.u8string();
    return std::string(text.begin(), text.end());
}

void claim_instance_or_hand_over(std::vector<std::string> const& arguments, SecondStartHandler on_second_start,
    WhenRunning when_running)
{
    auto role = claim_single_instance(session_instance_key(k_app_identifier), { arguments, working_folder() },
        std::move(on_second_start), when_running);
    if (!role)
        fail_start(role.error());
    if (*role != InstanceRole::First)
        stop_app("", 0);
}

Status setup_app(AppHandle const& app, std::vector<std::string> const& arguments, PollerBody const& poller)
{
    if (Status tray = build_tray(app); !tray)
        return tray;
    if (!wants_hidden(arguments))
        show_main_window(app);
    // Said once a start, on standard error and as a notification, when the app can't keep what
    // it records: the user learns why start at login isn't turned on.
    if (FirstRunStep const first_run = turn_on_autostart_once(app_data_folder(), set_autostart); !first_run.notice.empty()) {
        std::fprintf(stderr, "%s\n", first_run.notice.c_str());
        std::fflush(stderr);
        send_notification(first_run.notice);
    }
    if (poller) {
        if (Status started = platform::start_detached_thread(platform::k_worker_stack_bytes, [poller, app] { poller(app); }); !started)
            return started;
    }
    return {};
}

void on_second_instance(AppHandle const& app, std::vector<std::string> const&, std::string const&)
{
    show_main_window(app);
}

void run_app(std::vector<std::string> const& arguments, PollerBody poller, SystemShell const& system)
{
    AppContext context = build_context_on_large_stack(system.build_context);

    // The event loop comes first (nothing on the screen yet), so that a handover that arrives
    // before it runs waits in its queue.
    Shell& shell = make_app_shell(std::move(context), system.make_backend);
    AppHandle const app(shell);

    // A second start ends here, before any window or tray icon exists.
    claim_instance_or_hand_over(
        arguments,
        [app](SecondStart start) {
            (void)app.shell().backend().post([app, start = std::move(start)] {
                on_second_instance(app, start.arguments, start.working_folder);
            });
        },
        system.when_running);

    if (!shell.create_window(k_main_window, k_main_window.page))
        fail_start("the main window can't be made");
    bool const queued = shell.backend().post([app, arguments, poller = std::move(poller), before = system.before_setup] {
        if (before)
            before(app);
        if (Status const set_up = setup_app(app, arguments, poller); !set_up)
            fail_start(set_up.error());
    });
    if (!queued)
        fail_start("the event loop refused the set-up step");

    // Quit ends the loop; the app has no other way out of it.
    shell.run();
    shell.remove_tray_icons();
    if (system.after_loop)
        system.after_loop();
    stop_app("", 0);
}

}
