// What a program being closed starts meanwhile. A program that forks its successor and ends,
// again and again, is never where the pass saw it by the time it is closed; its successors are
// found here, closed in turn, and followed until none is left.
//
// With the kernel's events every fork names its parent, also after the parent has ended, and
// a fork is reported before it returns: once every process being closed has ended, every
// successor it made has been reported. Without them (another pid namespace) /proc is listed
// again: a new process is a successor when its parent is being closed, or when it runs under
// the very name of a program being closed (a forked copy whose parent has ended and handed it
// to a reaper), which its rule would close at the next pass anyway.

#include "platform/common/successor_rounds.h"
#include "platform/linux/proc_table.h"

#include <algorithm>
#include <ctime>
#include <poll.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>

namespace dorv::platform::proc {

namespace {

// pidfds held at once to see processes end; past that they are looked at through /proc.
constexpr std::size_t k_pidfds_held = 64;
// The longest a search waits between two looks while processes it closed have not ended;
// without events, between two listings.
constexpr int k_look_again_ms = 10;
constexpr int k_list_again_ms = 1;


// Moments of the kernel's events (monotonic clock) in the clock ticks after boot that /proc
// counts process starts in.
class StartTicks {
public:
    StartTicks()
    {
        timespec boot {};
        timespec mono {};
        clock_gettime(CLOCK_BOOTTIME, &boot);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        m_offset_ns = (boot.tv_sec - mono.tv_sec) * 1'000'000'000LL + (boot.tv_nsec - mono.tv_nsec);
        long const hz = sysconf(_SC_CLK_TCK);
        m_ns_per_tick = 1'000'000'000LL / (hz > 0 ? hz : 100);
    }

    // Whether a process reported started at `at_ns` can have the start time `ticks`. The
    // kernel stamps the start a moment before it reports it.
    bool matches(std::uint64_t at_ns, std::uint64_t ticks) const
    {
        long long const expected = (static_cast<long long>(at_ns) + m_offset_ns) / m_ns_per_tick;
        long long const seen = static_cast<long long>(ticks);
        return seen >= expected - 1 && seen <= expected + 1;
    }

private:
    long long m_offset_ns { 0 };
    long long m_ns_per_tick { 10'000'000 };
};

class ProcSuccessorSearch final : public SuccessorRounds {
public:
    explicit ProcSuccessorSearch(ProcFsTable& table)
        : m_table(table)
        , m_follow_events(table.events() != nullptr && table.events()->available())
    {
    }

    ~ProcSuccessorSearch() override
    {
        for (auto& [pid, member] : m_members)
            drop_pidfd(member);
    }

    ProcSuccessorSearch(ProcSuccessorSearch const&) = delete;
    ProcSuccessorSearch& operator=(ProcSuccessorSearch const&) = delete;

    void closing(ProcessInfo const& process) override
    {
        Member& member = m_members[process.pid];
        drop_pidfd(member);
        member = Member { process.start_time };
        note_closing(process);
        if (m_pidfds < k_pidfds_held) {
            int fd = open_pidfd(process.pid);
            if (fd >= 0) {
                member.pidfd = fd;
                ++m_pidfds;
            }
        }
        // Pinned now: the process itself, or whatever took its id since.
        auto stat = read_stat(m_table.proc_fd(), process.pid);
        if (!stat || stat->ended() || stat->start_time != process.start_time) {
            drop_pidfd(member);
            member.ended = true;
            member.foreign = stat && stat->start_time != process.start_time;
        }
    }

    void refused(std::uint32_t pid) override
    {
        auto it = m_members.find(pid);
        if (it == m_members.end())
            return;
        drop_pidfd(it->second);
        m_members.erase(it);
    }

private:
    Look look() override { return { m_follow_events ? from_events() : from_listing() }; }
    std::size_t lineage() const override { return m_members.size(); }
    bool looks_are_complete() const override { return m_follow_events; }

    struct Member {
        std::uint64_t start_time { 0 };
        int pidfd { -1 };
        bool ended { false };
        bool foreign { false }; // its id names another process now
    };

    void drop_pidfd(Member& member)
    {
        if (member.pidfd >= 0) {
            close(member.pidfd);
            --m_pidfds;
        }
        member.pidfd = -1;
    }

    bool look_at_ends() override
    {
        std::vector<pollfd> fds;
        bool all = true;
        for (auto& [pid, member] : m_members) {
            if (member.ended)
                continue;
            if (member.pidfd >= 0) {
                fds.push_back(pollfd { member.pidfd, POLLIN, 0 });
                continue;
            }
            auto stat = read_stat(m_table.proc_fd(), pid);
            member.ended = !stat || stat->ended() || stat->start_time != member.start_time;
            all = all && member.ended;
        }
        if (!fds.empty() && poll(fds.data(), fds.size(), 0) < 0)
            return false;
        for (pollfd const& p : fds) {
            if (p.revents == 0) {
                all = false;
                continue;
            }
            for (auto& [pid, member] : m_members) {
                if (member.pidfd == p.fd) {
                    drop_pidfd(member);
                    member.ended = true;
                    break;
                }
            }
        }
        return all;
    }

    void wait(std::chrono::steady_clock::time_point deadline) override
    {
        std::vector<pollfd> fds;
        for (auto& [pid, member] : m_members) {
            if (member.pidfd >= 0)
                fds.push_back(pollfd { member.pidfd, POLLIN, 0 });
        }
        if (m_follow_events && m_table.events()->descriptor() >= 0)
            fds.push_back(pollfd { m_table.events()->descriptor(), POLLIN, 0 });
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int const timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, m_follow_events ? k_look_again_ms : k_list_again_ms));
        (void)poll(fds.data(), fds.size(), timeout);
    }

    // Follows the forks reported since the table last looked, in their order: a process id
    // taken by a process from outside is no longer ours from that fork on.
    std::vector<ProcessInfo> from_events()
    {
        if (!m_table.drain_events()) {
            // Something was lost: the forks can no longer be trusted to be complete.
            m_follow_events = false;
            return from_listing();
        }
        struct Started {
            std::uint32_t pid;
            std::uint64_t at_ns;
        };
        std::vector<Started> started;
        auto const& changes = m_table.pending();
        for (; m_seen_changes < changes.size(); ++m_seen_changes) {
            ProcessChange const& c = changes[m_seen_changes];
            if (c.kind != ProcessChange::Kind::Started)
                continue;
            auto child = m_members.find(c.pid);
            if (!m_members.contains(c.parent)) {
                if (child != m_members.end()) {
                    drop_pidfd(child->second);
                    m_members.erase(child);
                }
                continue;
            }
            if (child != m_members.end())
                drop_pidfd(child->second);
            // A successor that has ended already still counts: what it started is followed.
            m_members[c.pid] = Member { 0, -1, true, false };
            started.push_back({ c.pid, c.at_ns });
        }
        std::vector<ProcessInfo> found;
        for (Started const& s : started) {
            auto entry = read_process(m_table.proc_fd(), s.pid, 0);
            if (!entry || !m_start_ticks.matches(s.at_ns, entry->info.start_time))
                continue;
            hand_out(std::move(entry->info), found);
        }
        return found;
    }

    // Lists /proc for processes the table did not know of. One that none of these looks took
    // for a successor is kept in mind with its parent: that may turn out to be one later (it
    // may be listed after its child).
    std::vector<ProcessInfo> from_listing()
    {
        std::vector<ProcessInfo> found;
        (void)list_processes(m_table.proc_fd(), [&](std::uint32_t pid, ino_t) {
            if (m_table.entry(pid) != nullptr || m_members.contains(pid) || m_looked_at.contains(pid))
                return;
            auto entry = read_process(m_table.proc_fd(), pid, 0);
            if (!entry)
                return;
            if (closes_program(entry->info.name))
                hand_out(std::move(entry->info), found);
            else
                m_looked_at.emplace(pid, Looked { entry->parent, entry->info.start_time });
        });
        for (bool grew = true; grew;) {
            grew = false;
            for (auto it = m_looked_at.begin(); it != m_looked_at.end();) {
                auto parent = m_members.find(it->second.parent);
                if (parent == m_members.end() || parent->second.foreign || it->second.start_time < parent->second.start_time) {
                    ++it;
                    continue;
                }
                std::uint32_t const pid = it->first;
                std::uint64_t const start_time = it->second.start_time;
                it = m_looked_at.erase(it);
                auto entry = read_process(m_table.proc_fd(), pid, 0);
                if (!entry) {
                    // Ended meanwhile: what it started is followed all the same.
                    m_members[pid] = Member { start_time, -1, true, false };
                    grew = true;
                } else if (entry->info.start_time == start_time) {
                    hand_out(std::move(entry->info), found);
                    grew = true;
                }
            }
        }
        return found;
    }

    void hand_out(ProcessInfo info, std::vector<ProcessInfo>& found)
    {
        if (std::any_of(found.begin(), found.end(), [&](ProcessInfo const& f) { return f.pid == info.pid; }))
            return;
        Member& member = m_members[info.pid];
        member.start_time = info.start_time;
        member.ended = false;
        note_handed_out(info.pid);
        found.push_back(std::move(info));
    }

    ProcFsTable& m_table;
    bool m_follow_events;
    StartTicks m_start_ticks;
    std::unordered_map<std::uint32_t, Member> m_members; // being closed, or started by one that is
    struct Looked {
        std::uint32_t parent;
        std::uint64_t start_time;
    };
    std::unordered_map<std::uint32_t, Looked> m_looked_at; // listed, and no successor so far
    std::size_t m_seen_changes { 0 };
    std::size_t m_pidfds { 0 };
};

}

std::unique_ptr<SuccessorSearch> make_successor_search(ProcFsTable& table)
{
    return std::make_unique<ProcSuccessorSearch>(table);
}

}
