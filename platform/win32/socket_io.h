#pragma once

#include "platform/buffered_reader.h"

#include <chrono>
#include <cstddef>
#include <optional>

namespace dorv::platform::win32 {

// Reads what has arrived on a connected socket, at most `size` bytes. Waits for the first byte
// no longer than the socket's read time-out and `deadline`; ends at once, as Closed, when the
// connection is shut down (before or during the wait). One reader per socket at a time.
ReadOutcome receive_some(NativeSocket socket, char* out, std::size_t size,
    std::optional<std::chrono::steady_clock::time_point> deadline);

}
