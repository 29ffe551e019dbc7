// dorv: the program the user (and the login) starts. It stays small and asleep as the tray
// app's watcher: it runs the app's own program (k_app_program, beside it) in a child process
// and starts it again, hidden, after any end the app didn't choose. WebKit ends the whole
// process it runs in, from inside, when one of its web processes dies as it starts or can't be
// started at all, and nothing in that process can stop it; and the kernel may kill the app when
// memory runs out. The watcher links no toolkit, so it costs next to nothing while it sleeps.

#include "app/session/command_line.h"
#include "app/session/program_files.h"
#include "app/session/watch_loop.h"
#include "app/system/linux/webkit_environment.h"
#include "app/watcher/linux/watcher_system.h"
#include "platform/clock.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    using namespace dorv::app;
    // The user's start is this process's: the app's process is made later, the later the
    // busier the machine, and a guard started in between is no older than the app.
    std::uint64_t const user_start = dorv::platform::process_start_since_boot_ms();
    std::error_code error;
    std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "dorv: can't find its own program file: %s\n", error.message().c_str());
        return k_app_program_not_run;
    }
    LinuxWatcher watcher(program_beside(self, k_app_program).string());
    // Set here once, so that no start of the app has to start itself again to take it.
    (void)set_webkit_environment();
    end_watcher_as(watch_app(watcher, command_line_arguments(argc, argv), user_start));
}
