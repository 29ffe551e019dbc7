#include "platform/buffered_reader.h"

#include "platform/os_error.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace dorv::platform {

namespace {

ReadOutcome read_error(int code)
{
    if (code == EAGAIN || code == EWOULDBLOCK)
        return { ReadStatus::TimedOut, 0, os_error_text(code) };
    return { ReadStatus::Failed, 0, os_error_text(code) };
}

}

BufferedReader::BufferedReader(int fd, std::size_t capacity)
    : m_fd(fd)
    , m_buffer(std::max<std::size_t>(capacity, 1), '\0')
{
}

// On POSIX a socket is a descriptor like any other: one reader serves both.
BufferedReader BufferedReader::over_descriptor(int fd, std::size_t capacity)
{
    BufferedReader reader(fd, capacity);
    reader.m_is_socket = false;
    return reader;
}

// A socket shut down from another thread wakes both the poll and the read (they return as at
// the end of the stream), and SO_RCVTIMEO bounds the read itself.
ReadOutcome BufferedReader::fill()
{
    m_begin = 0;
    m_end = 0;
    for (;;) {
        if (m_deadline) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return { ReadStatus::TimedOut, 0, os_error_text(ETIMEDOUT) };
            pollfd p { m_fd, POLLIN, 0 };
            int const ready = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
            if (ready < 0 && errno != EINTR)
                return read_error(errno);
            if (ready <= 0)
                continue;
        }
        ssize_t const n = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (n > 0) {
            m_end = static_cast<std::size_t>(n);
            return { ReadStatus::Data, m_end, {} };
        }
        if (n == 0)
            return { ReadStatus::Closed, 0, {} };
        if (errno != EINTR)
            return read_error(errno);
    }
}

}
