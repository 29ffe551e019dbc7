/*
 * Listens to the kernel's process connector over netlink and turns its fork, exec, rename and exit
 * events into ProcessChange records. open_connector makes a nonblocking socket bound to the
 * connector group. The ProcessEvents constructor sends a listen request tagged with a cookie and
 * drains once to catch the kernel's answer. Each drain reads datagrams until none wait or the
 * per-drain bound is hit, and passes only kernel-sent ones to take, which parses them and confirms
 * the subscription when the answer carrying cookie plus one arrives. A socket failure or a refusal
 * calls stop, and every later drain reports Lost.
 */
#include "platform/linux/process_events.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorv::platform::proc {

namespace {

bool send_op(ConnectorLink& link, std::uint32_t cookie, proc_cn_mcast_op op)
{
    // Sized for the netlink header, the connector header and the one op, rounded to netlink
    // alignment; zero-initialised so unused fields go out as zero.
    alignas(nlmsghdr) char message[NLMSG_SPACE(sizeof(cn_msg) + sizeof op)] {};
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof op);
    header->nlmsg_type = NLMSG_DONE;
    auto* body = static_cast<cn_msg*>(NLMSG_DATA(header));
    body->id.idx = CN_IDX_PROC;
    body->id.val = CN_VAL_PROC;
    body->seq = 0;
    // The kernel numbers its messages itself but answers with this plus one.
    body->ack = cookie;
    body->len = sizeof op;
    // The op is written right after the connector header, where body->len says the payload lies.
    std::memcpy(message + NLMSG_LENGTH(sizeof(cn_msg)), &op, sizeof op);
    return link.send(message, header->nlmsg_len);
}

class NetlinkConnector final : public ConnectorLink {
public:
    explicit NetlinkConnector(int room)
    {
        m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
        if (m_fd < 0)
            return;
        // Room for a few thousand events between two passes; when the kernel has to drop some
        // anyway, the next drain says so and the table looks at every process once.
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            (void)setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        // On a failed bind the descriptor is closed and left at -1, which open_connector takes as
        // failure and answers with nullptr.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~NetlinkConnector() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    NetlinkConnector(NetlinkConnector const&) = delete;
    NetlinkConnector& operator=(NetlinkConnector const&) = delete;

    bool send(void const* message, std::size_t size) override
    {
        // Retries only on EINTR; any other error, or a socket that was never made, gives false.
        for (;;) {
            if (m_fd >= 0 && ::send(m_fd, message, size, MSG_NOSIGNAL) >= 0)
                return true;
            if (m_fd < 0 || errno != EINTR)
                return false;
        }
    }

    long receive(void* buffer, std::size_t size, bool& from_kernel, int& error) override
    {
        sockaddr_nl sender {};
        socklen_t sender_size = sizeof sender;
        ssize_t n = recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (n < 0) {
            error = errno;
            // EAGAIN only means the nonblocking socket is empty: it is reported as 0 so drain
            // stops, while `error` still holds errno.
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        // Only the kernel (port 0) speaks for the connector.
        from_kernel = sender_size >= sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0;
        return n;
    }

    int descriptor() const override { return m_fd; }

private:
    int m_fd { -1 };
};

void add(std::vector<ProcessChange>& changes, ProcessChange::Kind kind, int pid, std::uint64_t at_ns, int parent = 0)
{
    // Non-positive pids are dropped, and a non-positive parent is stored as 0.
    if (pid > 0)
        changes.push_back(ProcessChange { kind, static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(parent > 0 ? parent : 0), at_ns });
}

}

std::unique_ptr<ConnectorLink> open_connector(int room)
{
    auto link = std::make_unique<NetlinkConnector>(room);
    if (link->descriptor() < 0)
        return nullptr;
    return link;
}

ProcessEvents::ProcessEvents(int room)
    : ProcessEvents(open_connector(room))
{
}

ProcessEvents::ProcessEvents(std::unique_ptr<ConnectorLink> link)
    : m_link(std::move(link))
{
    if (!m_link)
        return;
    // Another listener's answer reaches us too: ours carries this number plus one.
    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock's low bits are mixed with the pid shifted up 16, so two listeners started together
    // get different cookies; masking to 31 bits keeps cookie + 1 from wrapping.
    m_cookie = (static_cast<std::uint32_t>(now) ^ (static_cast<std::uint32_t>(getpid()) << 16)) & 0x7fffffffu;
    if (!send_op(*m_link, m_cookie, PROC_CN_MCAST_LISTEN)) {
        // When the request cannot be sent the link is dropped at once, so available() turns false.
        stop();
        return;
    }
    // The kernel answers while handling the request, so the answer is usually waiting already.
    std::vector<ProcessChange> ignored;
    (void)drain(ignored);
}

ProcessEvents::~ProcessEvents()
{
    // The ignore request must go out before stop(), which destroys the link.
    if (m_link && m_confirmed)
        (void)send_op(*m_link, m_cookie, PROC_CN_MCAST_IGNORE);
    stop();
}

void ProcessEvents::stop()
{
    m_link.reset();
    m_confirmed = false;
}

Drained ProcessEvents::drain(std::vector<ProcessChange>& changes)
{
    if (!m_link)
        return Drained::Lost;
    bool lost = false;
    bool cut_short = false;
    alignas(nlmsghdr) char buffer[64 * 1024];
    // Counts datagrams, not events; at k_messages_per_drain the loop ends with cut_short and the
    // next drain reads the rest.
    for (int received = 0;; ++received) {
        if (received == k_messages_per_drain) {
            cut_short = true;
            break;
        }
        bool from_kernel = false;
        int error = 0;
        long n = m_link->receive(buffer, sizeof buffer, from_kernel, error);
        if (n < 0) {
            if (error == EINTR)
                continue;
            // The kernel dropped events: keep reading what is left, but report Lost so the caller
            // looks at every process.
            if (error == ENOBUFS) {
                lost = true;
                continue;
            }
            stop();
            return Drained::Lost;
        }
        if (n == 0)
            break;
        // Datagrams from any other sender are skipped; when take reports a refused subscription,
        // listening stops.
        if (from_kernel && !take(buffer, static_cast<std::size_t>(n), changes)) {
            stop();
            return Drained::Lost;
        }
    }
    // The kernel answers a subscription while handling it. One it will not serve (another
    // namespace) stays unanswered: stop listening rather than read events for nothing.
    if (!m_confirmed && ++m_unanswered_drains > 1) {
        // The constructor's drain counts as the first unanswered one, so the first later drain
        // still without an answer gives up. Once confirmed, the counter no longer moves.
        stop();
        return Drained::Lost;
    }
    // Before confirmation events may have been missed, so even a read with nothing dropped reports
    // Lost.
    if (!m_confirmed || lost)
        return Drained::Lost;
    return cut_short ? Drained::Partly : Drained::Complete;
}

bool ProcessEvents::take(char const* data, std::size_t size, std::vector<ProcessChange>& changes)
{
    auto left = static_cast<unsigned>(size);
    // NLMSG_OK and NLMSG_NEXT step through the messages packed in one datagram, shrinking `left`;
    // a truncated last header ends the loop.
    for (auto const* h = reinterpret_cast<nlmsghdr const*>(data); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        // Error messages and messages too short to hold a connector header are skipped.
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg)))
            continue;
        cn_msg header;
        std::memcpy(&header, NLMSG_DATA(h), sizeof header);
        if (header.id.idx != CN_IDX_PROC || header.id.val != CN_VAL_PROC)
            continue;
        // The event follows the header unaligned; copy what arrived into a zeroed one.
        proc_event event;
        std::memset(&event, 0, sizeof event);
        // `room` is what the netlink message holds past the connector header; copying the least of
        // it, header.len and the event size leaves a shorter event zero-filled.
        std::size_t const room = h->nlmsg_len - NLMSG_LENGTH(sizeof(cn_msg));
        std::memcpy(&event, static_cast<char const*>(NLMSG_DATA(h)) + sizeof(cn_msg),
            std::min({ room, static_cast<std::size_t>(header.len), sizeof event }));
        switch (event.what) {
        case proc_event::PROC_EVENT_NONE:
            // Only a PROC_EVENT_NONE acking our own cookie counts as the answer; a nonzero err in
            // it refuses the subscription.
            if (header.ack == m_cookie + 1) {
                if (event.event_data.ack.err != 0)
                    return false;
                m_confirmed = true;
            }
            break;
        case proc_event::PROC_EVENT_FORK:
            // A new thread is no new process.
            if (event.event_data.fork.child_pid == event.event_data.fork.child_tgid)
                add(changes, ProcessChange::Kind::Started, event.event_data.fork.child_tgid, event.timestamp_ns,
                    event.event_data.fork.parent_tgid);
            break;
        case proc_event::PROC_EVENT_EXEC:
            // An exec in any thread is reported under its process id.
            add(changes, ProcessChange::Kind::Changed, event.event_data.exec.process_tgid, event.timestamp_ns);
            break;
        case proc_event::PROC_EVENT_COMM:
            // Only the main thread's rename changes the process's command name; other threads'
            // renames are ignored.
            if (event.event_data.comm.process_pid == event.event_data.comm.process_tgid)
                add(changes, ProcessChange::Kind::Changed, event.event_data.comm.process_tgid, event.timestamp_ns);
            break;
        case proc_event::PROC_EVENT_EXIT:
            // The other threads may run on; the process is gone once it has been reaped.
            if (event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
                add(changes, ProcessChange::Kind::Ended, event.event_data.exit.process_tgid, event.timestamp_ns);
            break;
        default:
            break;
        }
    }
    return true;
}

}
