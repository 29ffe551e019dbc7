#include "app/session/watch_policy.h"

#include "app/session/command_line.h"

#include <algorithm>

namespace dorv::app {

namespace {

bool chosen(AppEnd end)
{
    return end.by == AppEnd::By::Exit
        && (end.code == k_app_chose_to_end || end.code == k_app_could_not_start || end.code == k_app_program_not_run);
}

}

WatchStep WatchPolicy::after_end(AppEnd end, std::chrono::steady_clock::duration lived, std::optional<int> asked)
{
    if (asked) {
        // The app took the request (or ended some other way meanwhile): the watcher ends as it
        // was asked to, with the app's exit status when the app made one.
        return EndWatch { end.by == AppEnd::By::Exit ? end : AppEnd::signalled(*asked) };
    }
    if (chosen(end))
        return EndWatch { end };

    m_quick_faults = lived < k_settled ? m_quick_faults + 1 : 1;
    if (m_quick_faults <= 1)
        return StartAgain {};
    // Twice as long each time it fails again soon.
    int const doublings = std::min(m_quick_faults - 2, 6);
    auto const wait = std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1 << doublings), k_longest_wait);
    return StartAgain { wait };
}

std::vector<std::string> start_arguments(std::vector<std::string> const& user_arguments, int restarts)
{
    std::vector<std::string> arguments = user_arguments;
    if (restarts > 0 && !wants_hidden(arguments))
        arguments.emplace_back(k_hidden_switch);
    return arguments;
}

}
