#pragma once

#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

// TCP on the IPv4 loopback interface (reads go through platform/buffered_reader.h). Every
// descriptor is made close-on-exec; writes to a socket never raise SIGPIPE. Errors are the
// system's text followed by " (os error N)".

namespace dorv::platform {

// A socket as the system names it: a file descriptor on POSIX, a SOCKET (a pointer-sized
// handle) on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket k_no_socket = ~NativeSocket(0);
#else
using NativeSocket = int;
inline constexpr NativeSocket k_no_socket = -1;
#endif

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process.
// Idempotent; listening and connecting call it themselves.
void ignore_sigpipe();

// An owned file descriptor of a connected TCP socket. Move-only; closed on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket fd)
        : m_fd(fd)
    {
    }
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    NativeSocket fd() const { return m_fd; }
    bool is_open() const { return m_fd != k_no_socket; }
    void close();

    // A second descriptor for the same connection (e.g. one to read from, one to write to).
    Result<Socket> try_clone() const;

    // Reads time out after `timeout` without data; zero means never.
    Status set_read_timeout(std::chrono::milliseconds timeout);

    // Writes all of `data`, retrying short writes. Waits as long as the peer takes to read,
    // unless the connection is shut down meanwhile.
    Status write_all(std::string_view data);

    // Ends the connection in both directions but keeps the descriptor: a read or a write
    // blocked on it in another thread returns at once (a read as if the peer had closed), and
    // so does every later one. Safe from any thread as long as the owner has not closed the
    // descriptor yet.
    void shutdown() const;

private:
    NativeSocket m_fd { k_no_socket };
};

// A listening TCP socket.
class Listener {
public:
    Listener() = default;
    explicit Listener(Socket socket)
        : m_socket(std::move(socket))
    {
    }

    // Waits for the next connection. Interrupted waits are retried.
    Result<Socket> accept();
    // The port actually bound (useful after binding port 0).
    std::uint16_t port() const;
    NativeSocket fd() const { return m_socket.fd(); }
    bool is_open() const { return m_socket.is_open(); }
    void close() { m_socket.close(); }

private:
    Socket m_socket;
};

// Listens on 127.0.0.1:`port` with SO_REUSEADDR (so a restarted guard may bind while old
// connections linger in TIME_WAIT; a live listener still makes the bind fail).
Result<Listener> listen_loopback(std::uint16_t port, int backlog = 128);

// Connects to 127.0.0.1:`port`, giving up after `timeout`.
Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

// Socket::shutdown for a connection known only by its descriptor, which the caller knows to be
// still open (its owner has not closed it).
void shutdown_connection(NativeSocket fd);

// How many bytes have arrived on a connection known only by its descriptor and not been read
// yet (0 when the system can't tell). The same rule as shutdown_connection for the descriptor.
std::size_t unread_bytes(NativeSocket fd);

// Writes all of `data` to any descriptor (a pipe, a file; on POSIX also a socket). On Windows
// `fd` is a descriptor of the C runtime.
Status write_all_fd(int fd, std::string_view data);

}
