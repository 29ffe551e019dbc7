#include "guard/service.h"

#include "guard/lock_in_force.h"
#include "guard/modes.h"
#include "guard/start.h"
#include "guard/store.h"

#include <cstdio>
#include <ostream>

namespace dorv {

using namespace platform;

void StopChannel::send()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_pending;
    }
    m_arrived.notify_one();
}

bool StopChannel::receive_for(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // condition_variable::wait_for measures on the steady clock, so a change of the wall
    // clock neither shortens nor stretches the wait.
    if (!m_arrived.wait_for(lock, timeout, [&] { return m_pending > 0; }))
        return false;
    --m_pending;
    return true;
}

bool StopChannel::try_receive()
{
    std::lock_guard lock(m_mutex);
    if (m_pending == 0)
        return false;
    --m_pending;
    return true;
}

ServiceStatus running_report(bool lock_in_force)
{
    ServiceStatus status;
    status.current_state = service_state::running;
    status.controls_accepted = lock_in_force ? service_accept::shutdown : service_accept::stop | service_accept::shutdown;
    return status;
}

ServiceStatus stopped_report(std::uint32_t exit_code)
{
    ServiceStatus status;
    status.current_state = service_state::stopped;
    status.win32_exit_code = exit_code;
    return status;
}

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t, void*, ControlContext const& context)
{
    switch (control) {
    case service_control::interrogate:
        return k_no_error;
    case service_control::stop:
        // Asked now, not taken from the last report: a lock that began a moment ago counts.
        if (context.guard && context.lock_in_force(*context.guard))
            return k_error_call_not_implemented;
        context.stop->send();
        return k_no_error;
    case service_control::shutdown:
        context.stop->send();
        return k_no_error;
    default:
        return k_error_call_not_implemented;
    }
}

void service_main(ServiceHost& host, ServiceDeps const& deps, std::vector<std::string> arguments)
{
    (void)arguments; // the service takes no start arguments

    auto started = deps.start_guard();
    std::shared_ptr<Guard> guard = started ? *started : nullptr;

    auto context = std::make_shared<ControlContext>(ControlContext { std::make_shared<StopChannel>(), guard, deps.lock_in_force });
    auto registered = host.register_control_handler(k_service_name,
        [context](std::uint32_t control, std::uint32_t event_type, void* event_data) {
            return service_control_handler(control, event_type, event_data, *context);
        });
    if (!registered)
        return;

    if (!started) {
        // Another guard has the data folder: stopped with a failure, so the manager tries
        // again later; nothing of the folder was touched.
        std::string const line = started.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        (void)host.set_status(stopped_report(1));
        return;
    }

    if (!deps.start_listeners(guard)) {
        // Exit code 1 counts as a failure, so the service manager starts the guard again.
        (void)host.set_status(stopped_report(1));
        return;
    }

    // A failed report changes nothing here; the manager keeps its last view.
    bool reported_lock = deps.lock_in_force(*guard);
    (void)host.set_status(running_report(reported_lock));

    while (!deps.wait_for_stop(*context->stop, k_lock_recheck_interval)) {
        bool const lock = deps.lock_in_force(*guard);
        if (lock != reported_lock) {
            reported_lock = lock;
            (void)host.set_status(running_report(lock));
        }
    }

    // The watch loop ends at its next pass; the save below cannot interleave with a pass or a
    // rule handler because it holds the save lock.
    guard->stopping.exchange(true);
    deps.save_store(*guard);
    (void)host.set_status(stopped_report(0));
}

int run_as_service(ServiceHost& host, ServiceDeps const& deps, std::ostream& err)
{
    auto result = host.run_dispatcher(k_service_name, [&host, deps](std::vector<std::string> arguments) {
        service_main(host, deps, std::move(arguments));
    });
    if (!result) {
        err << "dorv-guard: not started by Windows (" << k_reason_call_failed
            << "). Use `dorv-guard run` to try it in a window.\n";
        err.flush();
        return 1;
    }
    return *result;
}

ServiceDeps system_service_deps()
{
    ServiceDeps deps;
    deps.start_guard = [] { return start_guard(); };
    deps.start_listeners = [](std::shared_ptr<Guard> const& guard) { return start_guard_listeners(guard); };
    deps.lock_in_force = [](Guard& guard) { return lock_in_force(guard); };
    deps.save_store = [](Guard& guard) { (void)save_guard(guard); };
    deps.wait_for_stop = [](StopChannel& channel, std::chrono::milliseconds timeout) { return channel.receive_for(timeout); };
    return deps;
}

}
