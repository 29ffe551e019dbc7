#include "app/session/watch_loop.h"

namespace dorv::app {

AppEnd watch_app(WatcherSystem& system, std::vector<std::string> const& user_arguments, std::optional<std::uint64_t> user_start_ms)
{
    WatchPolicy policy;
    ChannelReader told;
    int restarts = 0;
    for (;;) {
        // Asked here, not only while waiting: a request that came since the last wait ended
        // is taken now, before a new start.
        if (std::optional<int> const asked = system.request_to_end())
            return AppEnd::signalled(*asked);

        std::vector<std::string> const arguments = start_arguments(user_arguments, restarts);
        WatchHandover handover;
        handover.restarts = restarts;
        handover.seal_line = told.seal();
        handover.place_line = told.place();
        handover.user_start_ms = user_start_ms;
        WatcherSystem::Clock::time_point const started = system.now();
        if (!system.start_app(arguments, handover)) {
            if (restarts == 0) {
                system.run_app_here(arguments);
                return AppEnd::exited(k_app_program_not_run);
            }
            // Out of processes: the app can't run anywhere now. Try again in a while.
            system.sleep(k_retry_start_after);
            continue;
        }

        AppEnd const end = system.wait_for_app(told);
        WatchStep const step = policy.after_end(end, system.now() - started, system.request_to_end());
        if (EndWatch const* ending = std::get_if<EndWatch>(&step))
            return ending->as;
        // The wait ends early for a request to end, which the top of the loop then takes.
        system.sleep(std::get<StartAgain>(step).after);
        ++restarts;
    }
}

}
