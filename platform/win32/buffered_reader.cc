/*
 * Refills one fixed buffer from either a socket or a C runtime descriptor, one read per fill call,
 * and reports data, end of stream or failure; the bytes read lie between m_begin and m_end.
 */
#include "platform/buffered_reader.h"

#include "platform/os_error.h"
#include "platform/win32/socket_io.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

namespace dorv::platform {

// The capacity is raised to at least 1, since a zero-byte read would come back as 0 and look like
// the end of the stream.
BufferedReader::BufferedReader(NativeSocket fd, std::size_t capacity)
    : m_fd(fd)
    , m_buffer(std::max<std::size_t>(capacity, 1), '\0')
{
}

BufferedReader BufferedReader::over_descriptor(int fd, std::size_t capacity)
{
    BufferedReader reader(static_cast<NativeSocket>(fd), capacity);
    // With this cleared, fill reads through _read instead of receive_some.
    reader.m_is_socket = false;
    return reader;
}

ReadOutcome BufferedReader::fill()
{
    // The window is emptied first, so a closed or failed read leaves no stale bytes.
    m_begin = 0;
    m_end = 0;
    // Capped at 2^30 so the count fits the unsigned that _read takes: a 4 GiB buffer still reads
    // at most 1 GiB per fill.
    std::size_t const size = std::min<std::size_t>(m_buffer.size(), 1 << 30);
    if (m_is_socket) {
        ReadOutcome read = win32::receive_some(m_fd, m_buffer.data(), size, m_deadline);
        if (read.ok())
            m_end = read.bytes;
        return read;
    }
    int const n = ::_read(static_cast<int>(m_fd), m_buffer.data(), static_cast<unsigned>(size));
    if (n < 0) {
        // A pipe whose writer has gone reads as the end of the stream.
        DWORD const code = GetLastError();
        if (code == ERROR_BROKEN_PIPE)
            return { ReadStatus::Closed, 0, {} };
        return { ReadStatus::Failed, 0, os_error_text(static_cast<int>(code)) };
    }
    if (n == 0)
        return { ReadStatus::Closed, 0, {} };
    m_end = static_cast<std::size_t>(n);
    return { ReadStatus::Data, m_end, {} };
}

}
