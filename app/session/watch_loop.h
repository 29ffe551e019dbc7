#pragma once

// The watcher's run: it starts the app, hears what the app tells, and when the app's process
// ends, ends too or starts it again as WatchPolicy says. A request to end (a signal sent to the
// watcher) is passed on to the app while one runs and ends the watcher at once while none
// does: during the wait before a new start too.
//
// Written against the system as the watcher uses it (WatcherSystem), so that tests can script
// every end, request and failure; app/watcher/linux holds the real one.

#include "app/session/watch_channel.h"
#include "app/session/watch_policy.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorv::app {

class WatcherSystem {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~WatcherSystem() = default;

    // Starts the app's program with `arguments` and `handover` (its `channel` filled in by the
    // system); false when no process (or no channel) could be made.
    virtual bool start_app(std::vector<std::string> const& arguments, WatchHandover handover) = 0;
    // Asleep until the app's process has ended, with what it tells meanwhile going to `told`. A
    // request to end that comes meanwhile is passed on to the app.
    virtual AppEnd wait_for_app(ChannelReader& told) = 0;
    // Asleep for `wait`, or less when a request to end comes.
    virtual void sleep(std::chrono::milliseconds wait) = 0;
    // The signal by which the watcher was asked to end, once one came. Requests arrive only
    // while the watcher waits, or when it asks here; none is lost between.
    virtual std::optional<int> request_to_end() = 0;
    // Runs the app in this process instead, unwatched, when no process can be made for it at
    // all; returns only when that failed too.
    virtual void run_app_here(std::vector<std::string> const& arguments) = 0;
    virtual Clock::time_point now() = 0;
};

// How long the watcher waits before it tries again to make the app's process, when none
// could be made.
inline constexpr std::chrono::seconds k_retry_start_after { 1 };

// Runs the app under watch until it ends for good, and answers how the watcher is to end: the
// app's exit status or signal, the signal the watcher was asked to end by, or
// k_app_program_not_run when the app could be run neither watched nor here.
AppEnd watch_app(WatcherSystem& system, std::vector<std::string> const& user_arguments, std::optional<std::uint64_t> user_start_ms);

}
