/*
 * Reads what the watcher handed this start once and writes the app's seal and place lines down the
 * handed-over channel. Both tell_watcher_seal and tell_watcher_place go through tell_watcher,
 * which checks watched_start, builds the line with channel_line and writes it while holding one
 * mutex, so lines from the main and poller threads never interleave.
 */
#include "app/shell/gtk/watched_start.h"

#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace dorv::app {

std::optional<WatchHandover> const& watched_start()
{
    // The lambda runs on the first call only; each later call returns the same value.
    static std::optional<WatchHandover> const start = [] {
        std::optional<WatchHandover> handover = read_handover([](char const* name) { return std::getenv(name); });
        // Every handover variable is removed whether or not a handover was read. A channel of 0, 1
        // or 2 (the standard streams), or one that can't be marked close-on-exec, becomes -1.
        for (char const* name : handover_variables())
            ::unsetenv(name);
        // The app's own end only: the processes it starts don't keep the watcher listening.
        if (handover && (handover->channel <= 2 || ::fcntl(handover->channel, F_SETFD, FD_CLOEXEC) != 0))
            handover->channel = -1;
        return handover;
    }();
    return start;
}

std::uint64_t app_start_since_boot_ms()
{
    std::optional<WatchHandover> const& start = watched_start();
    if (start && start->user_start_ms)
        return *start->user_start_ms;
    return platform::process_start_since_boot_ms();
}

namespace {

// The seal is told on the main thread and the place on the poller's: one line at a time.
std::mutex g_telling;

void tell_watcher(Told what, std::string const& carried)
{
    std::optional<WatchHandover> const& start = watched_start();
    if (!start || start->channel < 0)
        return;
    std::optional<std::string> const line = channel_line(what, carried);
    if (!line)
        return;
    std::lock_guard const one_at_a_time(g_telling);
    std::size_t done = 0;
    // The loop runs until the whole line is written. An interrupted write is tried again, while an
    // error or a zero count drops the rest of the line without a word.
    while (done < line->size()) {
        ssize_t const wrote = ::write(start->channel, line->data() + done, line->size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += static_cast<std::size_t>(wrote);
    }
}

}

void tell_watcher_seal(std::string const& line) { tell_watcher(Told::Seal, line); }

void tell_watcher_place(std::string const& line) { tell_watcher(Told::Place, line); }

}
