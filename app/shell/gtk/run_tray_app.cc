#include "app/shell/gtk/run_tray_app.h"

#include "app/pages/app_config.h"
#include "app/assets/asset_table.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/shell/gtk/tray.h"
#include "app/system/linux/webkit_environment.h"
#include "app/session/command_line.h"

#include <gtk/gtk.h>

namespace dorv::app {

void run_tray_app(int argc, char** argv, PollerBody poller)
{
    quiet_webkit_at_rest(argv);
    std::vector<std::string> const arguments = command_line_arguments(argc, argv);

    SystemShell system;
    system.build_context = [] { return build_app_context(ui_assets()); };
    system.make_backend = [&argc, &argv](AppContext const& context) -> Result<std::unique_ptr<ShellBackend>> {
        if (!gtk_init_check(&argc, &argv))
            return Result<std::unique_ptr<ShellBackend>>::failure("cannot open the display");
        g_set_prgname(std::string(k_lower_name).c_str());
        g_set_application_name(std::string(k_product_name).c_str());
        return make_gtk_backend(context);
    };
    system.after_loop = flush_tray;
    run_app(arguments, std::move(poller), system);
}

}
