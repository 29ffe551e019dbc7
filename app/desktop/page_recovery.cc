/*
 * Routes each lost page to the seal windows' own recovery first, and reloads any other window only
 * when its page had loaded.
 */
#include "app/desktop/page_recovery.h"

#include "app/desktop/seal_window.h"

namespace dorv::app {

void recover_lost_page(Shell& shell, std::string const& label, bool was_ready)
{
    if (recover_seal_page(shell, label, was_ready))
        return;
    if (was_ready)
        shell.reload_page(label);
}

void install_page_recovery(Shell& shell)
{
    shell.set_page_lost_handler([&shell](std::string const& label, bool was_ready) { recover_lost_page(shell, label, was_ready); });
}

}
