#include "guard/connection_slots.h"

#include <algorithm>

namespace dorv {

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

void ConnectionSlot::end_request()
{
    {
        std::lock_guard lock(m_owner->m_lock);
        if (m_released)
            return;
        m_entry->busy = false;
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

ConnectionSlots::ConnectionSlots(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
}

std::unique_ptr<ConnectionSlot> ConnectionSlots::admit(platform::Socket const& connection)
{
    std::unique_lock lock(m_lock);
    while (m_entries.size() >= m_capacity) {
        // One shut-down at a time: its thread frees the place within moments, and a second
        // victim now would only cost another connection.
        bool const one_leaving = std::any_of(m_entries.begin(), m_entries.end(), [](auto const& e) { return e.shut; });
        if (!one_leaving) {
            auto oldest = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (!it->busy && (oldest == m_entries.end() || it->stamp < oldest->stamp))
                    oldest = it;
            }
            if (oldest != m_entries.end()) {
                // Under the lock and before its slot is released, the number still names the
                // connection: its owner releases the slot before closing the descriptor.
                oldest->shut = true;
                platform::shutdown_connection(oldest->fd);
            }
        }
        m_changed.wait(lock);
    }
    m_entries.push_back(ConnectionSlot::Entry { connection.fd(), ++m_next_stamp });
    return std::unique_ptr<ConnectionSlot>(new ConnectionSlot(*this, std::prev(m_entries.end())));
}

std::size_t ConnectionSlots::open_count() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

}
