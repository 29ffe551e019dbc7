#pragma once

// The guard as a system service: the dispatcher hand-over, the service's main routine and its
// control handler. While a lock is in force the service accepts no stop; a system shut-down
// always stops it, after a save.

#include "core/result.h"
#include "guard/guard.h"
#include "platform/service_manager.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dorv {

inline constexpr char const* k_service_name = "DorvGuard";
inline constexpr char const* k_service_display_name = "Dorv Guard";
inline constexpr char const* k_service_launch_argument = "service";

// How often the running service looks again whether a lock has started or ended, so the
// controls it reports follow the lock.
inline constexpr std::chrono::seconds k_lock_recheck_interval { 5 };

// Reason texts shown in parentheses when a step of the service manager fails.
inline constexpr char const* k_reason_call_failed = "IO error in winapi call";
inline constexpr char const* k_reason_invalid_state = "invalid service status value";

// Empty messages from any number of senders to one receiver. Sending never blocks.
class StopChannel {
public:
    void send();
    // Waits at most `timeout` (on a monotonic clock) for a message; true when one was taken.
    bool receive_for(std::chrono::milliseconds timeout);
    // Takes a message if one is waiting.
    bool try_receive();

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::size_t m_pending { 0 };
};

// What the service runs on. system_service_deps() gives the real functions; tests pass fakes.
struct ServiceDeps {
    // Fails with its message when the data folder is another guard's.
    std::function<Result<std::shared_ptr<Guard>>()> start_guard;
    // Binds the request port (and tries the extension port); fails with the system's error.
    std::function<Status(std::shared_ptr<Guard> const&)> start_listeners;
    // Takes the state lock itself.
    std::function<bool(Guard&)> lock_in_force;
    // Writes the engine's Saved record; reports its own failures. Takes the locks it needs.
    std::function<void(Guard&)> save_store;
    // Waits on the stop channel for at most the given time; true when a message came.
    std::function<bool(StopChannel&, std::chrono::milliseconds)> wait_for_stop;
};

ServiceDeps system_service_deps();

// What the control handler works with. Made once before the handler is registered; it lives
// as long as the registered handler, i.e. until the process ends.
struct ControlContext {
    std::shared_ptr<StopChannel> stop;
    std::shared_ptr<Guard> guard; // none when the guard could not start
    std::function<bool(Guard&)> lock_in_force;
};

// Answers one control: interrogate 0; stop 0 and a stop message while no lock is in force,
// else 120 and nothing; shut-down 0 and a stop message whatever the lock; anything else 120.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
    ControlContext const& context);

// The service's main routine: starts the guard, registers the handler, binds the listeners,
// reports Running with the controls the lock allows (re-checked every 5 seconds) and, on a
// stop message, sets the stopping flag, saves under the state lock and reports Stopped.
void service_main(platform::ServiceHost& host, ServiceDeps const& deps, std::vector<std::string> arguments);

// The `service` mode: hands the process to the dispatcher and returns the exit code; when the
// process was not started by the service manager, prints why to `err` and returns 1.
int run_as_service(platform::ServiceHost& host, ServiceDeps const& deps, std::ostream& err);

// The status reports the service makes.
platform::ServiceStatus running_report(bool lock_in_force);
platform::ServiceStatus stopped_report(std::uint32_t exit_code);

}
