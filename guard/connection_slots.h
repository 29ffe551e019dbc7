#pragma once

// A bound on the connections one listener keeps open. Every connection holds a thread and
// descriptors, so without a bound any local program could open idle connections until the
// guard runs out of descriptors and can neither serve its tray app nor save. When the bound is
// reached, the connection that has waited longest for its client is shut down to admit the new
// one: a client that keeps using its connection, or opens a fresh one, is never locked out for
// long. A connection whose client's request has arrived but not been read yet is not waiting
// for its client, however long ago it was admitted. A connection in the middle of an answer is
// spared, unless its reply has been stuck for a while because the client does not read: a
// client that sends requests and never reads the replies would otherwise hold its place for
// ever.

#include "platform/socket.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace dorv {

// How many connections each listener keeps open at most. Each holds a thread and two
// descriptors; together they stay well inside the descriptor limit, so a save always finds
// the descriptors it needs.
inline constexpr std::size_t k_max_request_connections = 256;
inline constexpr std::size_t k_max_extension_connections = 64;
// Descriptors kept free of connections: listeners, saves, the process table, standard streams.
inline constexpr std::size_t k_reserved_descriptors = 64;

struct ConnectionBounds {
    std::size_t requests { k_max_request_connections };
    std::size_t extension { k_max_extension_connections };
};

// The bounds that fit a descriptor limit: the usual ones, shrunk in proportion when two
// descriptors per connection and the reserve would not fit.
ConnectionBounds connection_bounds(std::size_t descriptor_limit);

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
    // The answer is ready and is being written: from now on a client that does not take it
    // may see the connection shut down once the reply has been stuck for a while.
    void begin_reply();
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

// Releases a slot when the scope ends; a connection body declares it before anything else so
// the slot is given back before the descriptor closes.
class SlotRelease {
public:
    explicit SlotRelease(ConnectionSlot* slot)
        : m_slot(slot)
    {
    }
    ~SlotRelease()
    {
        if (m_slot)
            m_slot->release();
    }
    SlotRelease(SlotRelease const&) = delete;
    SlotRelease& operator=(SlotRelease const&) = delete;

private:
    ConnectionSlot* m_slot;
};

struct ConnectionSlot::Entry {
    platform::NativeSocket fd; // valid until the slot is released
    std::uint64_t stamp; // larger = used more recently
    bool busy { false };
    bool shut { false };
    std::optional<std::chrono::steady_clock::time_point> writing_since; // while a reply goes out
};

// How long a reply may wait for its client to read before the connection counts as stuck.
inline constexpr std::chrono::milliseconds k_stuck_reply { 2000 };

// Thread-safe.
class ConnectionSlots {
public:
    explicit ConnectionSlots(std::size_t capacity, std::chrono::milliseconds stuck_after = k_stuck_reply);

    // Registers `connection`, waiting until there is room: when every place is taken, the
    // connection idle the longest (and holding no unread bytes) is shut down (its thread then
    // ends and frees the place), or else the one whose reply has been stuck the longest, at
    // least `stuck_after`. Waits
    // without shutting anything down while every connection is answering in time. The slot
    // must be released before the connection's descriptor is closed.
    std::unique_ptr<ConnectionSlot> admit(platform::Socket const& connection);

    std::size_t capacity() const { return m_capacity; }
    std::size_t open_count() const;

private:
    friend class ConnectionSlot;

    // The connection to shut down to make room, if any may be; else, in `recheck`, when a
    // reply being written will have been stuck long enough. Caller holds m_lock.
    std::list<ConnectionSlot::Entry>::iterator pick_victim(std::chrono::steady_clock::time_point now,
        std::optional<std::chrono::steady_clock::time_point>& recheck);

    std::size_t const m_capacity;
    std::chrono::milliseconds const m_stuck_after;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<ConnectionSlot::Entry> m_entries;
    std::uint64_t m_next_stamp { 0 };
};

}
