#pragma once

// The kernel's process events (forks, execs, exits, renames), so the process table re-reads
// only the processes that changed instead of every process at every pass.

#include <cstdint>
#include <vector>

namespace dorv::platform::proc {

// What happened to a process, in the order the kernel reported it.
struct ProcessChange {
    enum class Kind { Started, Changed, Ended };
    Kind kind { Kind::Changed };
    std::uint32_t pid { 0 };
    bool operator==(ProcessChange const&) const = default;
};

// The most messages one drain reads. A storm of threads starting and ending can queue events
// faster than they are read, and the drain runs under the process-list lock: past this the
// rest waits for the next drain, and the caller compares every process this time.
inline constexpr int k_messages_per_drain = 4096;

class ProcessEvents {
public:
    // Subscribes. The kernel only serves a privileged listener in its first pid and network
    // namespaces; elsewhere the subscription is never confirmed, and after the first drain
    // the events are given up for good.
    ProcessEvents();
    ~ProcessEvents();
    ProcessEvents(ProcessEvents const&) = delete;
    ProcessEvents& operator=(ProcessEvents const&) = delete;

    // Appends what happened since the last call: processes started (forked), changed (exec'd
    // or renamed) and ended (their main thread exited; a zombie until reaped, which the kernel
    // does not report). True when that list is complete: the subscription is confirmed, no
    // event was dropped, and all that was queued has been read (one call reads a bounded
    // number of messages; the rest waits for the next). On false the caller must look at
    // every process.
    bool drain(std::vector<ProcessChange>& changes);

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
