// dorv: the tray app. Builds the app context on a thread with a large stack, starts the
// window shell with the main window, and runs the GTK event loop on the main thread.

#include "app/app_config.h"
#include "app/app_context.h"
#include "app/commands.h"
#include "app/guard_client.h"
#include "app/shell.h"
#include "app/worker_pool.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>

namespace {

constexpr std::size_t k_context_stack = 8 * 1024 * 1024;

struct ContextJob {
    dorv::app::AssetTable const* pages;
    std::optional<dorv::app::AppContext> context;
};

void* build_context(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    job->context = dorv::app::build_app_context(*job->pages);
    return nullptr;
}

[[noreturn]] void fail_start(char const* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::_Exit(101);
}

bool wants_hidden(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0)
            return true;
    }
    return false;
}

}

int main(int argc, char** argv)
{
    using namespace dorv::app;
    bool const hidden = wants_hidden(argc, argv);

    ContextJob job { &ui_assets(), std::nullopt };
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, k_context_stack) != 0
        || pthread_create(&thread, &attributes, build_context, &job) != 0)
        fail_start("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.context)
        fail_start("dorv: building the app context failed");

    if (!gtk_init_check(&argc, &argv))
        fail_start("Dorv couldn't start: cannot open the display");
    g_set_prgname(std::string(k_lower_name).c_str());
    g_set_application_name(std::string(k_product_name).c_str());

    // The pool lives until the process ends; the app leaves through _Exit, so nothing waits
    // for an exchange still blocked on the guard.
    auto* pool = new WorkerPool();
    auto* commands = new Commands(*pool, [](dorv::json::Value const& request) { return guard_exchange(request); });
    auto* shell = new Shell(*job.context, *commands);

    // Until the tray exists there is no other way back to a hidden window, so closing the main
    // window ends the app.
    shell->set_close_handler([](std::string const& label) {
        if (label == k_main_window.label)
            gtk_main_quit();
        return false;
    });
    shell->create_window(k_main_window, k_main_window.page);
    if (!hidden)
        shell->show_window(k_main_window.label);

    gtk_main();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
