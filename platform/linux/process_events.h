#pragma once

// The kernel's process events (forks, execs, exits, renames), so the process table re-reads
// only the processes that changed instead of every process at every pass.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dorv::platform::proc {

// What happened to a process, in the order the kernel reported it.
struct ProcessChange {
    enum class Kind { Started, Changed, Ended };
    Kind kind { Kind::Changed };
    std::uint32_t pid { 0 };
    std::uint32_t parent { 0 }; // Started: the process that started it
    std::uint64_t at_ns { 0 };  // when it happened, on the kernel's monotonic clock
};

// The most messages one drain reads. A storm of threads starting and ending can queue events
// faster than they are read, and the drain runs under the process-list lock: past this the
// rest waits for the next drain.
inline constexpr int k_messages_per_drain = 4096;

// How a drain went.
enum class Drained {
    Complete, // everything that happened since is read
    Partly,   // read up to the bound of one drain; nothing lost, the rest waits for the next
    Lost,     // something may be missing (dropped, not subscribed, the socket failed)
};

// Where the process table's events come from: the kernel, or a stand-in in tests.
class EventSource {
public:
    virtual ~EventSource() = default;

    // Appends what happened since the last call: processes started (forked), changed (exec'd
    // or renamed) and ended (their main thread exited; a zombie until reaped, which the kernel
    // does not report). One call reads a bounded number of messages. After Lost the caller
    // must look at every process.
    virtual Drained drain(std::vector<ProcessChange>& changes) = 0;

    // Whether events are (still) being received at all.
    virtual bool available() const = 0;

    // A descriptor that polls readable when events wait, or -1.
    virtual int descriptor() const = 0;
};

// The room the kernel queues events in between two drains.
inline constexpr int k_default_event_room = 4 << 20;

// The connection the kernel's process connector speaks over: a netlink socket, or a script of
// the kernel's messages in tests.
class ConnectorLink {
public:
    virtual ~ConnectorLink() = default;
    // Sends one whole netlink message; false when it could not go.
    virtual bool send(void const* message, std::size_t size) = 0;
    // Receives one datagram without waiting: its size (0: nothing waits), or -1 with `error`
    // set (ENOBUFS: the kernel dropped messages for want of room).
    // `from_kernel` tells whether the kernel sent it (any local program may address us).
    virtual long receive(void* buffer, std::size_t size, bool& from_kernel, int& error) = 0;
    // A descriptor that polls readable when messages wait, or -1.
    virtual int descriptor() const = 0;
};

// A netlink socket bound to the process connector's group; descriptor() is -1 when it could
// not be made. `room` is its receive buffer in bytes (tests make it tiny to force the kernel
// to drop events).
std::unique_ptr<ConnectorLink> open_connector(int room = k_default_event_room);

class ProcessEvents final : public EventSource {
public:
    // Subscribes. The kernel only serves a privileged listener in its first pid and network
    // namespaces; elsewhere the subscription is never confirmed, and after the first drain
    // the events are given up for good.
    explicit ProcessEvents(int room = k_default_event_room);
    // The same over another link (a script of the kernel's messages in tests).
    explicit ProcessEvents(std::unique_ptr<ConnectorLink> link);
    ~ProcessEvents() override;
    ProcessEvents(ProcessEvents const&) = delete;
    ProcessEvents& operator=(ProcessEvents const&) = delete;

    Drained drain(std::vector<ProcessChange>& changes) override;
    bool available() const override { return m_link != nullptr; }
    int descriptor() const override { return m_link ? m_link->descriptor() : -1; }

private:
    void stop();
    // Reads the changes of one datagram; false when the kernel refused the subscription.
    bool take(char const* data, std::size_t size, std::vector<ProcessChange>& changes);

    std::unique_ptr<ConnectorLink> m_link;
    std::uint32_t m_cookie { 0 }; // our subscription's number, to recognise the kernel's answer
    bool m_confirmed { false };
    int m_unanswered_drains { 0 };
};

}
