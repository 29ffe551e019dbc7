#pragma once

// A bound on the connections one listener keeps open. Every connection holds a thread and
// descriptors, so without a bound any local program could open idle connections until the
// guard runs out of descriptors and can neither serve its tray app nor save. When the bound is
// reached, the connection that has waited longest for its client (not one in the middle of an
// answer) is shut down to admit the new one: a client that keeps using its connection, or
// opens a fresh one, is never locked out for long.

#include "platform/socket.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace dorv {

class ConnectionSlots;

// One admitted connection's place. Its owner (the connection's thread) brackets each answer
// with begin_request/end_request and releases the place before it closes the descriptor.
class ConnectionSlot {
public:
    ~ConnectionSlot() { release(); }
    ConnectionSlot(ConnectionSlot const&) = delete;
    ConnectionSlot& operator=(ConnectionSlot const&) = delete;

    // The connection is about to answer a request and may not be shut down meanwhile. False
    // when it has been shut down already to make room: the request must then be dropped.
    bool begin_request();
    // Answer sent: the connection waits for its client again (and counts as freshly used).
    void end_request();
    // Gives the place back. Idempotent; afterwards nobody else touches the descriptor.
    void release();

private:
    friend class ConnectionSlots;
    struct Entry;
    ConnectionSlot(ConnectionSlots& owner, std::list<Entry>::iterator entry);

    ConnectionSlots* m_owner;
    std::list<Entry>::iterator m_entry;
    bool m_released { false };
};

struct ConnectionSlot::Entry {
    int fd;              // valid until the slot is released
    std::uint64_t stamp; // larger = used more recently
    bool busy { false };
    bool shut { false };
};

// Thread-safe.
class ConnectionSlots {
public:
    explicit ConnectionSlots(std::size_t capacity);

    // Registers `connection`, waiting until there is room: when every place is taken, the
    // connection idle the longest is shut down (its thread then ends and frees the place).
    // Waits without shutting anything down while every connection is answering. The slot
    // must be released before the connection's descriptor is closed.
    std::unique_ptr<ConnectionSlot> admit(platform::Socket const& connection);

    std::size_t capacity() const { return m_capacity; }
    std::size_t open_count() const;

private:
    friend class ConnectionSlot;

    std::size_t const m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<ConnectionSlot::Entry> m_entries;
    std::uint64_t m_next_stamp { 0 };
};

}
