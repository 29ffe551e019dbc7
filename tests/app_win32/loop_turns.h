#pragma once

// Turning the Windows shell's event loop from a test that runs on the main thread: each turn
// runs what was posted before it (and the messages queued before that), then hands back.

#include "app/desktop/shell_backend.h"

namespace dorv::app_win32_test {

inline void settle(app::ShellBackend& backend)
{
    backend.post([&backend] { backend.quit(); });
    backend.run();
}

// Turns the loop until `done` holds; each turn runs what the turn before posted. Work that
// waits on another thread or on a timer gets its turns too, within a budget that holds on a
// loaded machine.
template<typename Done>
bool turn_until(app::ShellBackend& backend, Done done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        settle(backend);
    return done();
}

}
