#pragma once

#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A read buffer over a connected socket or any other descriptor (standard input, a pipe, a
// file), with the line and exact-size reads the guard's protocols are made of.

namespace dorv::platform {

enum class ReadStatus {
    Data,     // at least one byte was read
    Closed,   // the stream ended before any byte of this read (or the connection was shut down)
    TimedOut, // the read time-out or the reader's deadline ran out
    Failed,   // any other error (see `error`)
};

struct ReadOutcome {
    ReadStatus status { ReadStatus::Data };
    std::size_t bytes { 0 };
    std::string error; // set for TimedOut and Failed

    bool ok() const { return status == ReadStatus::Data; }
};

// Reads from a descriptor it does not own. Not thread-safe; another thread may end a wait on
// a socket at any time with Socket::shutdown / shutdown_connection, and the read then reports
// Closed.
class BufferedReader {
public:
    // Over a socket (on POSIX, over any descriptor). A wait for data ends after the socket's
    // read time-out (Socket::set_read_timeout), at the deadline, or when the connection is
    // shut down, whichever comes first.
    explicit BufferedReader(NativeSocket fd, std::size_t capacity = 8192);
    // Over a descriptor that is no socket: standard input, a pipe, a file. On Windows `fd` is
    // a descriptor of the C runtime; there the deadline does not apply.
    static BufferedReader over_descriptor(int fd, std::size_t capacity = 8192);

    // Appends to `line` the bytes up to and including the next line feed, but at most `limit`
    // bytes, stopping early at the end of the stream. Data with the number of bytes appended;
    // Closed when the stream had ended before the first byte. An error after some bytes of the
    // line were read is still an error (the bytes stay appended).
    ReadOutcome read_line(std::string& line, std::size_t limit = SIZE_MAX);

    // Reads exactly `size` bytes into `out`. Closed when the stream ends first (even after
    // some bytes).
    ReadOutcome read_exact(char* out, std::size_t size);

    // Whether a whole line (up to its line feed) is in the buffer already, so read_line can
    // return it without waiting for the peer.
    bool has_buffered_line() const;

    // From now on a read that would wait past `deadline` gives up with TimedOut, however the
    // bytes trickle in: one budget for everything still to be read.
    void set_deadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }

private:
    // Refills an empty buffer; Data when at least one byte came. Each system brings its own.
    ReadOutcome fill();

    NativeSocket m_fd;
    bool m_is_socket { true };
    std::string m_buffer;
    std::size_t m_begin { 0 };
    std::size_t m_end { 0 };
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

}
