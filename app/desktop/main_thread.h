#pragma once

// The app's main thread as the per-system facilities see it: work handed to the shell's event
// loop (or run at once when called there), for the facilities whose calls belong to the
// toolkit's thread (the icon theme).

#include "app/desktop/shell.h"
#include "app/system/program_icons.h"

namespace dorv::app {

MainThreadRunner main_thread_of(AppHandle const& app);

}
