#include "guard/connection_slots.h"

#include <algorithm>
#include <vector>

namespace dorv {

namespace {

// How soon to look again at connections spared for their unread bytes.
constexpr std::chrono::milliseconds k_unread_recheck { 10 };

}

ConnectionBounds connection_bounds(std::size_t descriptor_limit)
{
    ConnectionBounds bounds;
    std::size_t const wanted = bounds.requests + bounds.extension;
    std::size_t const fit = descriptor_limit > k_reserved_descriptors ? (descriptor_limit - k_reserved_descriptors) / 2 : 0;
    if (fit < wanted) {
        bounds.extension = std::max<std::size_t>(fit * bounds.extension / wanted, 1);
        bounds.requests = std::max<std::size_t>(fit - std::min(fit, bounds.extension), 1);
    }
    return bounds;
}

ConnectionSlot::ConnectionSlot(ConnectionSlots& owner, std::list<Entry>::iterator entry)
    : m_owner(&owner)
    , m_entry(entry)
{
}

bool ConnectionSlot::begin_request()
{
    std::lock_guard lock(m_owner->m_lock);
    if (m_released || m_entry->shut)
        return false;
    m_entry->busy = true;
    return true;
}

void ConnectionSlot::begin_reply()
{
    std::lock_guard lock(m_owner->m_lock);
    if (!m_released)
        m_entry->writing_since = std::chrono::steady_clock::now();
}

void ConnectionSlot::end_request()
{
    {
        std::lock_guard lock(m_owner->m_lock);
        if (m_released)
            return;
        m_entry->busy = false;
        m_entry->writing_since.reset();
        m_entry->stamp = ++m_owner->m_next_stamp;
    }
    m_owner->m_changed.notify_all();
}

void ConnectionSlot::release()
{
    {
        std::lock_guard lock(m_owner->m_lock);
        if (m_released)
            return;
        m_released = true;
        m_owner->m_entries.erase(m_entry);
    }
    m_owner->m_changed.notify_all();
}

ConnectionSlots::ConnectionSlots(std::size_t capacity, std::chrono::milliseconds stuck_after)
    : m_capacity(std::max<std::size_t>(capacity, 1))
    , m_stuck_after(stuck_after)
{
}

std::list<ConnectionSlot::Entry>::iterator ConnectionSlots::pick_victim(std::chrono::steady_clock::time_point now,
    std::optional<std::chrono::steady_clock::time_point>& recheck)
{
    std::vector<std::list<ConnectionSlot::Entry>::iterator> idle;
    auto stuck = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!it->busy)
            idle.push_back(it);
        else if (it->writing_since && (stuck == m_entries.end() || *it->writing_since < *stuck->writing_since))
            stuck = it;
    }
    std::sort(idle.begin(), idle.end(), [](auto a, auto b) { return a->stamp < b->stamp; });
    for (auto it : idle) {
        // A connection whose client has sent what its thread has not read yet does not wait
        // for its client: the guard is behind with it (under a flood of connections its thread
        // may not have run yet). It keeps its place.
        if (platform::unread_bytes(it->fd) == 0)
            return it;
    }
    // Those bytes are read soon, and nothing tells when.
    if (!idle.empty())
        recheck = now + k_unread_recheck;
    if (stuck == m_entries.end())
        return m_entries.end();
    auto const stuck_at = *stuck->writing_since + m_stuck_after;
    if (stuck_at <= now)
        return stuck;
    recheck = recheck ? std::min(*recheck, stuck_at) : stuck_at;
    return m_entries.end();
}

std::unique_ptr<ConnectionSlot> ConnectionSlots::admit(platform::Socket const& connection)
{
    std::unique_lock lock(m_lock);
    while (m_entries.size() >= m_capacity) {
        // One shut-down at a time: its thread frees the place within moments, and a second
        // victim now would only cost another connection.
        bool const one_leaving = std::any_of(m_entries.begin(), m_entries.end(), [](auto const& e) { return e.shut; });
        std::optional<std::chrono::steady_clock::time_point> recheck;
        if (!one_leaving) {
            auto victim = pick_victim(std::chrono::steady_clock::now(), recheck);
            if (victim != m_entries.end()) {
                // Under the lock and before its slot is released, the number still names the
                // connection: its owner releases the slot before closing the descriptor. A
                // reply stuck in the middle of its write ends with it.
                victim->shut = true;
                platform::shutdown_connection(victim->fd);
            }
        }
        if (recheck)
            m_changed.wait_until(lock, *recheck);
        else
            m_changed.wait(lock);
    }
    m_entries.push_back(ConnectionSlot::Entry { connection.fd(), ++m_next_stamp, false, false, std::nullopt });
    return std::unique_ptr<ConnectionSlot>(new ConnectionSlot(*this, std::prev(m_entries.end())));
}

std::size_t ConnectionSlots::open_count() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

}
