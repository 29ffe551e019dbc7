// What a program being closed starts meanwhile. A program that forks its successor and ends,
// again and again, is never where the pass saw it by the time it is closed; its successors are
// found here, closed in turn, and followed until none is left.
//
// A successor is a process started or exec'd while the programs are being closed that runs one
// of them, whatever its parent: a fork's child, a sibling made with clone(CLONE_PARENT) whose
// parent is the link's own, a copy handed to a reaper. One that runs another program is left
// alone, a child of a process being closed too.
//
// With the kernel's events every process started, exec'd or renamed is reported, and a fork
// is reported before it returns: once every process being closed has ended, every successor
// they made has been reported, and each reported process is judged by its name. Without them
// (another pid namespace) /proc is listed again, and every process the table does not hold is
// judged, until listings find nothing for a while.

#include "platform/common/successor_rounds.h"
#include "platform/linux/proc_table.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>

namespace dorv::platform::proc {

namespace {

// Processes pinned at once to see them end; past that they are looked at through /proc.
constexpr std::size_t k_pins_held = 64;
// The longest a search waits between two looks while processes it closed have not ended;
// without events, between two listings.
constexpr auto k_look_again = std::chrono::milliseconds(10);
constexpr auto k_list_again = std::chrono::milliseconds(1);

class ProcSuccessorSearch final : public SuccessorRounds {
public:
    ProcSuccessorSearch(SearchView view, SameProgram same)
        : SuccessorRounds(std::move(same))
        , m_view(view)
        , m_follow_events(view.has_events())
    {
    }

    ~ProcSuccessorSearch() override
    {
        for (auto& [pid, member] : m_members)
            unpin(member);
    }

    ProcSuccessorSearch(ProcSuccessorSearch const&) = delete;
    ProcSuccessorSearch& operator=(ProcSuccessorSearch const&) = delete;

    void closing(ProcessInfo const& process) override
    {
        note_closing(process);
        pin(process.pid, process.start_time);
    }

    void refused(std::uint32_t pid) override
    {
        auto it = m_members.find(pid);
        if (it == m_members.end())
            return;
        unpin(it->second);
        m_members.erase(it);
    }

private:
    // A process being closed (or handed out to be), known by its id and start time: an id
    // that names another process now is not it.
    struct Member {
        std::uint64_t start_time { 0 };
        int pin { -1 };
        bool ended { false };
    };

    std::chrono::steady_clock::time_point now() const override { return m_view.time().now(); }
    Look look() override { return m_follow_events ? from_events() : from_listing(); }
    bool looks_are_complete() const override { return m_follow_events; }

    void pin(std::uint32_t pid, std::uint64_t start_time)
    {
        Member& member = m_members[pid];
        unpin(member);
        member = Member { start_time };
        if (m_pins < k_pins_held) {
            member.pin = m_view.folder().pin(pid);
            if (member.pin >= 0)
                ++m_pins;
        }
        // Pinned now: the process itself, or whatever took its id since, which is not it.
        if (!still_runs(pid, start_time)) {
            unpin(member);
            member.ended = true;
        }
    }

    // Whether process `pid` is still the one that started at `start_time` and has not ended:
    // an id that names another process now is not it.
    bool still_runs(std::uint32_t pid, std::uint64_t start_time) const
    {
        auto stat = read_stat(m_view.folder().fd(), pid);
        return stat && !stat->ended() && stat->start_time == start_time;
    }

    void unpin(Member& member)
    {
        if (member.pin >= 0) {
            close(member.pin);
            --m_pins;
        }
        member.pin = -1;
    }

    bool look_at_ends() override
    {
        std::vector<pollfd> fds;
        bool all = true;
        for (auto& [pid, member] : m_members) {
            if (member.ended)
                continue;
            if (member.pin >= 0) {
                fds.push_back(pollfd { member.pin, POLLIN, 0 });
                continue;
            }
            member.ended = !still_runs(pid, member.start_time);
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
                if (member.pin == p.fd) {
                    unpin(member);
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
            if (member.pin >= 0)
                fds.push_back(pollfd { member.pin, POLLIN, 0 });
        }
        if (m_follow_events && m_view.event_descriptor() >= 0)
            fds.push_back(pollfd { m_view.event_descriptor(), POLLIN, 0 });
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
        auto const most = m_follow_events ? k_look_again : k_list_again;
        m_view.time().wait(fds, std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), most));
    }

    // Judges every process the kernel reported started, exec'd or renamed since the last look,
    // the latest first.
    Look from_events()
    {
        m_changes.clear();
        if (!m_view.changes(m_changes)) {
            // Something was lost: the changes can no longer be counted on to be complete.
            m_follow_events = false;
            return from_listing();
        }
        Look seen;
        std::unordered_set<std::uint32_t> judged;
        for (auto c = m_changes.rbegin(); c != m_changes.rend(); ++c) {
            if (c->kind != ProcessChange::Kind::Ended && judged.insert(c->pid).second)
                judge(c->pid, 0, seen.found);
        }
        return seen;
    }

    // Lists /proc and judges every process the table does not hold that was not judged before
    // as it is now (a reused id is a new process).
    Look from_listing()
    {
        Look seen;
        (void)list_processes(m_view.folder().fd(), [&](std::uint32_t pid, ino_t inode) {
            if (m_view.holds(pid, inode))
                return;
            auto looked = m_looked_at.find(pid);
            if (looked != m_looked_at.end() && looked->second == inode)
                return;
            auto member = m_members.find(pid);
            if (member != m_members.end() && !member->second.ended)
                return;
            if (!judge(pid, inode, seen.found))
                m_looked_at[pid] = inode;
        });
        return seen;
    }

    // Hands process `pid` out when it runs a program being closed and is not being closed
    // already. False when it runs another program, or is one being closed.
    bool judge(std::uint32_t pid, ino_t inode, std::vector<ProcessInfo>& found)
    {
        // One that has ended has nothing left to judge: what it started is reported itself.
        auto entry = read_process(m_view.folder().fd(), pid, inode);
        if (!entry)
            return true;
        auto member = m_members.find(pid);
        if (member != m_members.end() && member->second.start_time == entry->info.start_time)
            return false;
        // A Windows program's image names it too, and it is looked for at once.
        if (entry->wine)
            (void)look_at_wine_program(m_view.folder().fd(), *entry);
        if (!closes_program(entry->info))
            return false;
        if (std::any_of(found.begin(), found.end(), [&](ProcessInfo const& f) { return f.pid == pid; }))
            return true;
        pin(pid, entry->info.start_time);
        note_handed_out(pid);
        found.push_back(std::move(entry->info));
        return true;
    }

    SearchView m_view;
    bool m_follow_events;
    std::unordered_map<std::uint32_t, Member> m_members; // being closed, or handed out to be
    std::unordered_map<std::uint32_t, ino_t> m_looked_at; // listed and judged no successor
    std::vector<ProcessChange> m_changes;                  // scratch
    std::size_t m_pins { 0 };
};

}

std::unique_ptr<SuccessorSearch> make_successor_search(SearchView view, SameProgram same)
{
    return std::make_unique<ProcSuccessorSearch>(view, std::move(same));
}

}
