#pragma once

#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// TCP on the IPv4 loopback interface, plus a buffered reader for any file descriptor.
// Every descriptor is made close-on-exec; writes to a socket never raise SIGPIPE. Errors are
// the system's text followed by " (os error N)".

namespace dorv::platform {

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process.
// Idempotent; listening and connecting call it themselves.
void ignore_sigpipe();

// An owned file descriptor of a connected TCP socket. Move-only; closed on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd)
        : m_fd(fd)
    {
    }
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    int fd() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    void close();

    // A second descriptor for the same connection (e.g. one to read from, one to write to).
    Result<Socket> try_clone() const;

    // Reads time out after `timeout` without data; zero means never.
    Status set_read_timeout(std::chrono::milliseconds timeout);

    // Writes all of `data`, retrying short writes.
    Status write_all(std::string_view data);

    // Ends the connection in both directions but keeps the descriptor: a read blocked on it in
    // another thread returns as if the peer had closed. Safe from any thread as long as the
    // owner has not closed the descriptor yet.
    void shutdown() const;

private:
    int m_fd { -1 };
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
    int fd() const { return m_socket.fd(); }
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
void shutdown_connection(int fd);

// Writes all of `data` to any descriptor (a pipe, a file, a socket).
Status write_all_fd(int fd, std::string_view data);

enum class ReadStatus {
    Data,     // at least one byte was read
    Closed,   // the stream ended before any byte of this read
    TimedOut, // the descriptor's read time-out ran out
    Failed,   // any other error (see `error`)
};

struct ReadOutcome {
    ReadStatus status { ReadStatus::Data };
    std::size_t bytes { 0 };
    std::string error; // set for TimedOut and Failed

    bool ok() const { return status == ReadStatus::Data; }
};

// A read buffer over a descriptor it does not own. Not thread-safe.
class BufferedReader {
public:
    explicit BufferedReader(int fd, std::size_t capacity = 8192);

    // Appends to `line` the bytes up to and including the next line feed, but at most `limit`
    // bytes, stopping early at the end of the stream. Data with the number of bytes appended;
    // Closed when the stream had ended before the first byte. An error after some bytes of the
    // line were read is still an error (the bytes stay appended).
    ReadOutcome read_line(std::string& line, std::size_t limit = SIZE_MAX);

    // Reads exactly `size` bytes into `out`. Closed when the stream ends first (even after
    // some bytes).
    ReadOutcome read_exact(char* out, std::size_t size);

    // From now on a read that would wait past `deadline` gives up with TimedOut, however the
    // bytes trickle in: one budget for everything still to be read.
    void set_deadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }

private:
    // Refills an empty buffer; Data when at least one byte came.
    ReadOutcome fill();

    int m_fd;
    std::string m_buffer;
    std::size_t m_begin { 0 };
    std::size_t m_end { 0 };
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

}
