/*
 * Turns an app handle into a runner that hands work to the main thread.
 */
#include "app/desktop/main_thread.h"

namespace dorv::app {

MainThreadRunner main_thread_of(AppHandle const& app)
{
    // The handle is copied into the runner, so the runner may outlive the caller's handle. The
    // runner returns whatever on_main returns.
    return [app](std::function<void()> const& work) { return app.on_main([&](Shell&) { work(); }); };
}

}
