#include "platform/common/successor_rounds.h"

#include <algorithm>

namespace dorv::platform {

std::vector<ProcessInfo> SuccessorRounds::next(std::chrono::steady_clock::time_point deadline)
{
    // When the looks began to find nothing; max() while they still find something.
    auto const never = std::chrono::steady_clock::time_point::max();
    auto quiet_since = never;
    for (;;) {
        bool const all_ended = look_at_ends();
        Look seen = look();
        if (!seen.found.empty())
            return std::move(seen.found);
        auto const now = this->now();
        // Everything closed had ended before that look, and it found no process of theirs that
        // could have started another since (a look that finds one hands it out above, and only
        // then does what is being closed grow): nothing is left to come.
        if (all_ended && seen.settled) {
            if (looks_are_complete())
                return {};
            if (quiet_since == never)
                quiet_since = now;
            else if (now - quiet_since >= k_quiet_looks)
                return {};
        } else {
            quiet_since = never;
        }
        if (now >= deadline)
            return {};
        wait(deadline);
    }
}

void SuccessorRounds::note_closing(ProcessInfo const& process)
{
    if (m_handed_out.contains(process.pid))
        return;
    if (!closes_program(process.name))
        m_names.push_back(process.name);
    for (std::string const& name : process.other_names) {
        if (!closes_program(name))
            m_names.push_back(name);
    }
}

bool SuccessorRounds::closes_program(std::string_view name) const
{
    return std::any_of(m_names.begin(), m_names.end(), [&](std::string const& program) { return m_same(program, name); });
}

bool SuccessorRounds::closes_program(ProcessInfo const& process) const
{
    return closes_program(process.name)
        || std::any_of(process.other_names.begin(), process.other_names.end(), [&](std::string const& name) { return closes_program(name); });
}

}
