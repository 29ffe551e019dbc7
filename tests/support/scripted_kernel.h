#pragma once

// The kernel's side of the process connector, scripted: a test queues the messages the kernel
// would send (forks, sibling forks, thread starts, execs, renames, exits, a batch dropped for
// want of room) and a ProcessEvents reads them through the very decoder it reads the kernel's
// with. The subscription is answered as the kernel answers it.
//
//   auto kernel = std::make_shared<KernelScript>();
//   ProcessEvents events(kernel->link());
//   kernel->fork(1, 500);                    // process 1 starts process 500
//   kernel->thread(500, 501);                // process 500 starts a thread

#include "platform/linux/process_events.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <memory>
#include <vector>

namespace dorv::test {

class KernelScript : public std::enable_shared_from_this<KernelScript> {
public:
    // Process `parent` starts process `child` (a fork, or a sibling of `parent`'s own made
    // with clone(CLONE_PARENT), whose parent is then `parent`'s).
    void fork(std::uint32_t parent, std::uint32_t child, std::uint64_t at_ns = 0) { started(parent, child, child, at_ns); }
    // Process `process` starts thread `task`.
    void thread(std::uint32_t process, std::uint32_t task) { started(process, task, process, 0); }
    void exec(std::uint32_t process)
    {
        proc_event e = event(proc_event::PROC_EVENT_EXEC, 0);
        e.event_data.exec.process_pid = static_cast<__kernel_pid_t>(process);
        e.event_data.exec.process_tgid = static_cast<__kernel_pid_t>(process);
        queue(e);
    }
    // Thread `task` of `process` renames itself (the main thread when task is the process).
    void rename(std::uint32_t process, std::uint32_t task)
    {
        proc_event e = event(proc_event::PROC_EVENT_COMM, 0);
        e.event_data.comm.process_pid = static_cast<__kernel_pid_t>(task);
        e.event_data.comm.process_tgid = static_cast<__kernel_pid_t>(process);
        queue(e);
    }
    // Thread `task` of `process` ends (the main thread when task is the process).
    void exit(std::uint32_t process, std::uint32_t task)
    {
        proc_event e = event(proc_event::PROC_EVENT_EXIT, 0);
        e.event_data.exit.process_pid = static_cast<__kernel_pid_t>(task);
        e.event_data.exit.process_tgid = static_cast<__kernel_pid_t>(process);
        queue(e);
    }
    // The kernel had no room for some messages: the next read says so (ENOBUFS).
    void overflow() { m_datagrams.push_back({}); }
    // Messages from a local program, not the kernel: to be ignored.
    void forged_fork(std::uint32_t parent, std::uint32_t child)
    {
        fork(parent, child);
        m_datagrams.back().from_kernel = false;
    }

    std::size_t waiting() const { return m_datagrams.size(); }

    // The link a ProcessEvents reads this script through.
    std::unique_ptr<platform::proc::ConnectorLink> link() { return std::make_unique<Link>(shared_from_this()); }

private:
    struct Datagram {
        std::vector<char> bytes; // empty: the kernel dropped messages here
        bool from_kernel { true };
    };

    class Link final : public platform::proc::ConnectorLink {
    public:
        explicit Link(std::shared_ptr<KernelScript> script)
            : m_script(std::move(script))
        {
        }
        bool send(void const* message, std::size_t size) override { return m_script->answer(message, size); }
        long receive(void* buffer, std::size_t size, bool& from_kernel, int& error) override
        {
            auto& queue = m_script->m_datagrams;
            if (queue.empty())
                return 0;
            Datagram d = std::move(queue.front());
            queue.pop_front();
            if (d.bytes.empty()) {
                error = ENOBUFS;
                return -1;
            }
            from_kernel = d.from_kernel;
            std::size_t const n = std::min(size, d.bytes.size());
            std::memcpy(buffer, d.bytes.data(), n);
            return static_cast<long>(n);
        }
        int descriptor() const override { return -1; }

    private:
        std::shared_ptr<KernelScript> m_script;
    };

    // Task `task` of process `process` started by process `parent`.
    void started(std::uint32_t parent, std::uint32_t task, std::uint32_t process, std::uint64_t at_ns)
    {
        proc_event e = event(proc_event::PROC_EVENT_FORK, at_ns);
        e.event_data.fork.parent_pid = static_cast<__kernel_pid_t>(parent);
        e.event_data.fork.parent_tgid = static_cast<__kernel_pid_t>(parent);
        e.event_data.fork.child_pid = static_cast<__kernel_pid_t>(task);
        e.event_data.fork.child_tgid = static_cast<__kernel_pid_t>(process);
        queue(e);
    }

    static proc_event event(decltype(proc_event::what) what, std::uint64_t at_ns)
    {
        proc_event e;
        std::memset(&e, 0, sizeof e);
        e.what = what;
        e.timestamp_ns = at_ns;
        return e;
    }

    // A subscription is answered at once, with the number it carried plus one.
    bool answer(void const* message, std::size_t size)
    {
        if (size < NLMSG_LENGTH(sizeof(cn_msg)))
            return false;
        cn_msg header;
        std::memcpy(&header, static_cast<char const*>(message) + NLMSG_HDRLEN, sizeof header);
        proc_event e = event(proc_event::PROC_EVENT_NONE, 0);
        e.event_data.ack.err = 0;
        queue(e, header.ack + 1);
        return true;
    }

    void queue(proc_event const& e, std::uint32_t ack = 0)
    {
        std::vector<char> bytes(NLMSG_SPACE(sizeof(cn_msg) + sizeof e), 0);
        auto* h = reinterpret_cast<nlmsghdr*>(bytes.data());
        h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(cn_msg) + sizeof e));
        h->nlmsg_type = NLMSG_DONE;
        cn_msg header;
        std::memset(&header, 0, sizeof header);
        header.id.idx = CN_IDX_PROC;
        header.id.val = CN_VAL_PROC;
        header.ack = ack;
        header.len = sizeof e;
        std::memcpy(bytes.data() + NLMSG_HDRLEN, &header, sizeof header);
        std::memcpy(bytes.data() + NLMSG_HDRLEN + sizeof header, &e, sizeof e);
        m_datagrams.push_back({ std::move(bytes), true });
    }

    std::deque<Datagram> m_datagrams;
};

}
