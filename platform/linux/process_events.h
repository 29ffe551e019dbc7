#pragma once

// The kernel's process events (forks, execs, exits, renames), so the process table re-reads
// only the processes that changed instead of every process at every pass.

#include <cstdint>
#include <vector>

namespace dorv::platform::proc {

class ProcessEvents {
public:
    // Subscribes. The kernel only serves a privileged listener in its first pid and network
    // namespaces; elsewhere the subscription is never confirmed, and after the first drain
    // the events are given up for good.
    ProcessEvents();
    ~ProcessEvents();
    ProcessEvents(ProcessEvents const&) = delete;
    ProcessEvents& operator=(ProcessEvents const&) = delete;

    // Appends to `changed` the process ids that forked into being, exec'd, exited or were
    // renamed since the last call. True when that list is complete: the subscription is
    // confirmed and no event was dropped. On false the caller must look at every process.
    bool drain(std::vector<std::uint32_t>& changed);

    // Whether events are (still) being received at all.
    bool available() const { return m_fd >= 0; }

private:
    void stop();

    int m_fd { -1 };
    std::uint32_t m_cookie { 0 }; // our subscription's number, to recognise the kernel's answer
    bool m_confirmed { false };
    int m_unanswered_drains { 0 };
};

}
