#include "platform/linux/proc_table.h"

#include <algorithm>
#include <fcntl.h>
#include <tuple>
#include <unordered_set>
#include <unistd.h>

namespace dorv::platform {

namespace proc {

namespace {

bool by_pid(ProcessRead const& a, ProcessRead const& b) { return a.info.pid < b.info.pid; }

// Past this many processes to read, one merge costs less than inserting each in place.
constexpr std::size_t k_in_place_changes = 64;

// How often a refresh reads again what started while it read (see catch_up).
constexpr int k_catch_up_rounds = 16;

// The most drains (each of a bounded number of messages) read one after the other.
constexpr int k_drains_at_once = 8;

class SteadySearchTime final : public SearchTime {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void wait(std::vector<pollfd>& fds, std::chrono::milliseconds most) override
    {
        (void)poll(fds.data(), fds.size(), static_cast<int>(most.count()));
    }
};

}

SearchTime& steady_search_time()
{
    static SteadySearchTime time;
    return time;
}

ProcFolder::ProcFolder(std::string const& path, PinProcess pin_in_test)
    : m_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    , m_system(path == "/proc")
    , m_pin_in_test(std::move(pin_in_test))
{
}

ProcFolder::~ProcFolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

int ProcFolder::pin(std::uint32_t pid) const
{
    if (m_system)
        return open_pidfd(pid);
    return m_pin_in_test ? m_pin_in_test(pid) : -1;
}

bool ChangeLog::drain()
{
    Drained drained = m_events ? Drained::Partly : Drained::Lost;
    // A drain that stopped short leaves the rest queued: read on, boundedly.
    for (int drains = 0; drains < k_drains_at_once && drained == Drained::Partly; ++drains)
        drained = m_events->drain(m_changes);
    if (drained != Drained::Complete)
        m_complete = false;
    return m_complete;
}

void ChangeLog::clear()
{
    m_changes.clear();
    m_complete = true;
}

bool SearchView::holds(std::uint32_t pid, ino_t inode) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), pid,
        [](ProcessRead const& e, std::uint32_t id) { return e.info.pid < id; });
    return it != m_entries.end() && it->info.pid == pid && (it->inode == 0 || it->inode == inode);
}

bool SearchView::changes(std::vector<ProcessChange>& out)
{
    bool const complete = m_log.drain();
    auto const& all = m_log.changes();
    // The log was cleared since the last call (the table followed it): what it held is gone
    // for the search, so the account is no longer complete.
    if (m_seen > all.size()) {
        m_seen = all.size();
        return false;
    }
    out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(m_seen), all.end());
    m_seen = all.size();
    return complete;
}

ProcFsTable::ProcFsTable(TableOptions options)
    : m_folder(options.proc_folder, std::move(options.pin_in_test))
    , m_log(std::move(options.events))
    , m_search_time(options.search_time ? *options.search_time : steady_search_time())
    , m_full_listing_every(options.full_listing_every)
    , m_wine_look_budget(options.wine_look_budget)
{
}

void ProcFsTable::refresh_all()
{
    ++m_counts.refreshes;
    bool const complete = m_log.drain();
    auto const now = std::chrono::steady_clock::now();
    bool const due = !m_listed || now - m_last_listing >= m_full_listing_every;
    if (complete && !due) {
        follow_changes();
    } else {
        list_all();
        m_listed = true;
        m_last_listing = now;
    }
    m_log.clear();
    catch_up();
    look_at_wine_programs();
}

// The searches of wine processes' maps this refresh. A process whose main image is found is
// not searched again until it runs another program; another is searched when it is new, or when
// its memory shows it may have mapped something since its last search (what it holds or the
// page faults it took changed). The memory of a program started lately (wine may be mapping its
// image) is looked at every refresh, that of others in turn, a bounded number a refresh. Those
// searched least often go first, the newest among them (a program just started, whose image
// wine was still mapping at its first search), then those searched least lately, while the
// budget lasts; among those never searched, the newest first.
void ProcFsTable::look_at_wine_programs()
{
    if (m_folder.fd() < 0)
        return;
    std::uint64_t const now = m_counts.refreshes;
    std::vector<ProcessRead*> checked;
    std::vector<ProcessRead*> in_turn;
    for (ProcessRead& e : m_entries) {
        if (!e.wine || e.wine->settled)
            continue;
        bool const lately = e.wine->looks == 0 || now - e.wine->first_looked_at < k_wine_started_lately;
        (lately ? checked : in_turn).push_back(&e);
    }
    std::size_t const turns = std::min(in_turn.size(), k_wine_checks_in_turn);
    std::partial_sort(in_turn.begin(), in_turn.begin() + static_cast<std::ptrdiff_t>(turns), in_turn.end(),
        [](ProcessRead const* a, ProcessRead const* b) { return a->wine->checked_at < b->wine->checked_at; });
    checked.insert(checked.end(), in_turn.begin(), in_turn.begin() + static_cast<std::ptrdiff_t>(turns));

    // One never searched is due whatever its memory: that is read as it is searched.
    std::vector<ProcessRead*> due;
    for (ProcessRead* e : checked) {
        WineState& wine = *e->wine;
        if (wine.looks != 0 && !wine.stat)
            wine.stat = read_stat(m_folder.fd(), e->info.pid);
        wine.checked_at = now;
        if (wine.looks == 0 || (wine.stat && wine.stat->memory != wine.memory))
            due.push_back(e);
    }
    std::sort(due.begin(), due.end(), [](ProcessRead const* a, ProcessRead const* b) {
        WineState const& x = *a->wine;
        WineState const& y = *b->wine;
        return std::tie(x.looks, y.first_looked_at, x.looked_at, b->info.pid) < std::tie(y.looks, x.first_looked_at, y.looked_at, a->info.pid);
    });
    std::size_t spent = 0;
    for (ProcessRead* e : due) {
        if (spent >= m_wine_look_budget)
            break;
        WineState& wine = *e->wine;
        if (!wine.stat)
            wine.stat = read_stat(m_folder.fd(), e->info.pid);
        std::array<std::uint64_t, 4> const memory = wine.stat ? wine.stat->memory : std::array<std::uint64_t, 4> {};
        spent += look_at_wine_program(m_folder.fd(), *e);
        if (wine.looks == 1)
            wine.first_looked_at = now;
        wine.looked_at = now;
        wine.memory = memory;
        ++m_counts.wine_looks;
    }
    m_counts.wine_look_bytes += spent;
    for (ProcessRead& e : m_entries) {
        if (e.wine)
            e.wine->stat.reset();
    }
}

// What started while the refresh read is read at once, the newest first, and again while the
// newest has ended by the time it is read: a program that keeps handing itself on to new
// processes is caught in one of them.
void ProcFsTable::catch_up()
{
    for (int round = 0; round < k_catch_up_rounds && m_log.events(); ++round) {
        if (!m_log.drain() || m_log.changes().empty())
            return;
        bool const caught = follow_changes();
        m_log.clear();
        if (caught)
            return;
    }
}

std::optional<ProcessRead> ProcFsTable::read(std::uint32_t pid, ino_t inode)
{
    ++m_counts.reads;
    return read_process(m_folder.fd(), pid, inode);
}

// Reads each process an event names, once, after the whole drain, the latest first (a program
// that hands itself on to new processes is caught in the newest): a process that started and
// ended since the last refresh is gone by then, and one that ended and whose id was taken
// again is read as the new process it now is. A main thread that ended while others run on
// (a program that runs on in them) has no event for its true end: it is looked at every time.
// (What wine maps into a process no event reports either: look_at_wine_programs searches.)
// True when the newest process started was still there to read, or none started.
bool ProcFsTable::follow_changes()
{
    auto const& pending = m_log.changes();
    auto newest = std::find_if(pending.rbegin(), pending.rend(),
        [](ProcessChange const& c) { return c.kind == ProcessChange::Kind::Started; });
    bool caught = newest == pending.rend();
    m_pids.clear();
    for (auto c = pending.rbegin(); c != pending.rend(); ++c)
        m_pids.push_back(c->pid);
    for (ProcessRead const& e : m_entries) {
        if (e.leader_gone && !program_unchanged(m_folder.fd(), e))
            m_pids.push_back(e.info.pid);
    }
    if (m_pids.empty() || m_folder.fd() < 0)
        return caught;
    std::unordered_set<std::uint32_t> read_already;
    read_already.reserve(m_pids.size());
    std::vector<ProcessRead> fresh;
    for (std::uint32_t pid : m_pids) {
        if (!read_already.insert(pid).second)
            continue;
        if (auto entry = read(pid, 0)) {
            caught = caught || pid == newest->pid;
            fresh.push_back(std::move(*entry));
        }
    }
    std::vector<std::uint32_t> once(read_already.begin(), read_already.end());
    std::sort(once.begin(), once.end());
    if (once.size() <= k_in_place_changes) {
        for (std::uint32_t pid : once)
            put(pid, std::nullopt);
        for (ProcessRead& entry : fresh) {
            std::uint32_t const pid = entry.info.pid;
            put(pid, std::move(entry));
        }
        return caught;
    }
    std::vector<ProcessRead> merged;
    merged.reserve(m_entries.size() + fresh.size());
    for (ProcessRead& e : m_entries) {
        if (!std::binary_search(once.begin(), once.end(), e.info.pid))
            merged.push_back(std::move(e));
    }
    for (ProcessRead& e : fresh)
        merged.push_back(std::move(e));
    std::sort(merged.begin(), merged.end(), by_pid);
    m_entries = std::move(merged);
    return caught;
}

// Lists /proc and reads again what may have changed: a process not seen before, a reused id
// (its /proc folder is a new one), one that the pending events name, and one whose program
// file is not the one seen (an exec that no event reported). New processes are read first,
// the newest first, right after the listing: a program that hands itself on to new processes
// is still running there.
void ProcFsTable::list_all()
{
    ++m_counts.full_listings;
    m_pids.clear();
    for (ProcessChange const& c : m_log.changes())
        m_pids.push_back(c.pid);
    std::sort(m_pids.begin(), m_pids.end());

    struct Listed {
        std::uint32_t pid;
        ino_t inode;
        ProcessRead* known; // the kept entry, when it may still hold
    };
    std::vector<Listed> listed;
    listed.reserve(m_entries.size() + 16);
    auto old = m_entries.begin();
    bool const was_listed = list_processes(m_folder.fd(), [&](std::uint32_t pid, ino_t inode) {
        // /proc lists processes by rising id, so the old entries are walked alongside (a folder
        // that lists them otherwise, as a test's does, is looked up).
        if (old == m_entries.end() || old->info.pid > pid)
            old = lower_bound(pid);
        while (old != m_entries.end() && old->info.pid < pid)
            ++old;
        bool const known = old != m_entries.end() && old->info.pid == pid && old->inode == inode && old->inode != 0
            && !std::binary_search(m_pids.begin(), m_pids.end(), pid);
        listed.push_back({ pid, inode, known ? &*old : nullptr });
    });
    if (!was_listed) {
        m_entries.clear();
        return;
    }

    // A process that ended since the folder was listed is skipped.
    std::vector<ProcessRead> fresh;
    fresh.reserve(listed.size());
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (it->known == nullptr) {
            if (auto entry = read(it->pid, it->inode))
                fresh.push_back(std::move(*entry));
        }
    }
    for (Listed const& l : listed) {
        if (l.known == nullptr)
            continue;
        std::optional<StatFields> stat;
        if (program_unchanged(m_folder.fd(), *l.known, &stat)) {
            // Its memory, for the searches of this refresh (no need to read it twice).
            if (l.known->wine)
                l.known->wine->stat = std::move(stat);
            fresh.push_back(std::move(*l.known));
        } else if (auto entry = read(l.pid, l.inode)) {
            fresh.push_back(std::move(*entry));
        }
    }
    std::sort(fresh.begin(), fresh.end(), by_pid);
    m_entries = std::move(fresh);
}

void ProcFsTable::put(std::uint32_t pid, std::optional<ProcessRead> entry)
{
    auto it = lower_bound(pid);
    bool const present = it != m_entries.end() && it->info.pid == pid;
    if (entry && present)
        *it = std::move(*entry);
    else if (entry)
        m_entries.insert(it, std::move(*entry));
    else if (present)
        m_entries.erase(it);
}

void ProcFsTable::refresh_one(std::uint32_t pid)
{
    // The folder's inode is left unknown: the next listing reads this process again.
    put(pid, m_folder.fd() < 0 || pid == 0 ? std::nullopt : read(pid, 0));
}

std::optional<ProcessInfo> ProcFsTable::find(std::uint32_t pid) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), pid,
        [](ProcessRead const& e, std::uint32_t id) { return e.info.pid < id; });
    if (it == m_entries.end() || it->info.pid != pid)
        return std::nullopt;
    return it->info;
}

void ProcFsTable::forget(std::uint32_t pid)
{
    auto it = lower_bound(pid);
    if (it != m_entries.end() && it->info.pid == pid)
        m_entries.erase(it);
}

std::vector<ProcessInfo> ProcFsTable::list() const
{
    std::vector<ProcessInfo> all;
    all.reserve(m_entries.size());
    for (ProcessRead const& e : m_entries)
        all.push_back(e.info);
    return all;
}

std::unique_ptr<SuccessorSearch> ProcFsTable::successor_search(SameProgram const& same)
{
    return make_successor_search(SearchView(m_log, m_entries, m_folder, m_search_time), same);
}

std::vector<ProcessRead>::iterator ProcFsTable::lower_bound(std::uint32_t pid)
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), pid,
        [](ProcessRead const& e, std::uint32_t id) { return e.info.pid < id; });
}

std::unique_ptr<ProcFsTable> make_proc_table(TableOptions options)
{
    return std::make_unique<ProcFsTable>(std::move(options));
}

std::unique_ptr<ProcessTable> make_proc_table(KernelEvents events)
{
    TableOptions options;
    if (events == KernelEvents::Use)
        options.events = std::make_unique<ProcessEvents>();
    return make_proc_table(std::move(options));
}

}

std::unique_ptr<ProcessTable> make_process_table()
{
    return proc::make_proc_table(proc::KernelEvents::Use);
}

}
