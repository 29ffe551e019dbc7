#include "app/desktop/main_thread.h"

namespace dorv::app {

GtkThread gtk_thread_of(AppHandle const& app)
{
    return [app](std::function<void()> const& work) { app.on_main([&](Shell&) { work(); }); };
}

}
