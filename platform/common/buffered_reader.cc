/*
 * Serves line and exact-size reads from the window m_begin to m_end of m_buffer, calling fill only
 * when that window is empty. Both reads advance m_begin past what they hand out, so bytes left
 * after a line feed serve the next call.
 */
#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>

// The reading rules of BufferedReader, the same on every system; each backend brings fill().

namespace dorv::platform {

ReadOutcome BufferedReader::read_line(std::string& line, std::size_t limit)
{
    std::size_t taken = 0;
    while (taken < limit) {
        if (m_begin == m_end) {
            ReadOutcome filled = fill();
            // A stream that ends mid-line ends the loop, and the bytes taken so far return as
            // Data.
            if (filled.status == ReadStatus::Closed)
                break;
            if (!filled.ok()) {
                filled.bytes = taken;
                return filled;
            }
        }
        // For a buffer holding "ab\ncd", memchr finds the feed at offset 2, so count is 3, "ab\n"
        // is appended and m_begin moves by 3.
        std::size_t const available = std::min(m_end - m_begin, limit - taken);
        char const* start = m_buffer.data() + m_begin;
        auto const* feed = static_cast<char const*>(std::memchr(start, '\n', available));
        std::size_t const count = feed ? static_cast<std::size_t>(feed - start) + 1 : available;
        line.append(start, count);
        m_begin += count;
        taken += count;
        if (feed)
            break;
    }
    // A limit of zero reads nothing and still returns Data with 0 bytes.
    if (taken == 0 && limit > 0)
        return { ReadStatus::Closed, 0, {} };
    return { ReadStatus::Data, taken, {} };
}

bool BufferedReader::has_buffered_line() const
{
    return std::memchr(m_buffer.data() + m_begin, '\n', m_end - m_begin) != nullptr;
}

ReadOutcome BufferedReader::read_exact(char* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        if (m_begin == m_end) {
            ReadOutcome filled = fill();
            // Unlike read_line, an end of stream here is returned even after some bytes, with
            // `bytes` set to the count copied.
            if (!filled.ok()) {
                filled.bytes = done;
                return filled;
            }
        }
        std::size_t const count = std::min(m_end - m_begin, size - done);
        std::memcpy(out + done, m_buffer.data() + m_begin, count);
        m_begin += count;
        done += count;
    }
    return { ReadStatus::Data, done, {} };
}

}
