#pragma once

// A successor search's time that moves only when the search waits, and then by as long as it
// waits: a search's looks and waits become a fixed sequence, and a test can act at a chosen
// wait (a process appears, or ends).

#include "platform/linux/proc_table.h"

#include <chrono>
#include <functional>
#include <vector>

namespace dorv::test {

class SteppedTime final : public platform::proc::SearchTime {
public:
    std::chrono::steady_clock::time_point now() override { return m_now; }
    void wait(std::vector<pollfd>&, std::chrono::milliseconds most) override
    {
        m_now += most;
        ++m_waits;
        if (on_wait)
            on_wait(m_waits);
    }

    // How long the search has waited in all.
    std::chrono::milliseconds waited() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start);
    }
    int waits() const { return m_waits; }

    // Called after each wait with the number of waits so far.
    std::function<void(int)> on_wait;

private:
    std::chrono::steady_clock::time_point m_start { std::chrono::hours(1) };
    std::chrono::steady_clock::time_point m_now { m_start };
    int m_waits { 0 };
};

}
