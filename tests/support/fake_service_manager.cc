/*
 * Implements the two service-manager fakes. FakeServiceHost plays the dispatcher. It runs the
 * service main on its own thread, records each status report, stores the control handler that
 * send_control calls, and wakes waiters on one condition variable guarded by one mutex.
 * FakeServiceControlManager::open returns a FakeManager, which creates or opens FakeService
 * objects. Every one of these holds a reference back to the same FakeServiceControlManager, logs
 * each call in it and changes its fields.
 */
#include "tests/support/fake_service_manager.h"

#include <cstdio>

namespace dorv::test {

using namespace dorv::platform;

// The main thread captures this, so it is joined here. If run_dispatcher returned on a Stopped
// report while main was still running, this join waits for main to finish.
FakeServiceHost::~FakeServiceHost()
{
    if (m_main_thread.joinable())
        m_main_thread.join();
}

Result<int> FakeServiceHost::run_dispatcher(std::string const& service_name, ServiceMain service_main)
{
    {
        std::lock_guard lock(m_mutex);
        m_dispatcher_name = service_name;
        // The failure path marks the dispatcher as returned and notifies, so
        // wait_for_dispatcher_return succeeds even though no main thread was started.
        if (m_fail_dispatcher) {
            m_dispatcher_returned = true;
            m_changed.notify_all();
            return Result<int>::failure("the fake dispatcher was told to fail");
        }
    }
    m_main_thread = std::thread([this, main = std::move(service_main), service_name] {
        main({ service_name });
        std::lock_guard lock(m_mutex);
        m_main_returned = true;
        m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    // The wait ends on either a Stopped report or main returning. A service that reports Stopped
    // therefore releases the dispatcher while its main may still be running, and both ways return
    // 0.
    m_changed.wait(lock, [&] { return m_stopped || m_main_returned; });
    m_dispatcher_returned = true;
    m_changed.notify_all();
    return 0;
}

Status FakeServiceHost::register_control_handler(std::string const& service_name, ControlHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler_name = service_name;
    // On failure the name is still recorded but no handler is stored, so send_control returns
    // nullopt and handler_registered stays false.
    if (m_fail_registration)
        return Status::failure("the fake registration was told to fail");
    m_handler = std::move(handler);
    m_changed.notify_all();
    return {};
}

Status FakeServiceHost::set_status(ServiceStatus const& status)
{
    std::lock_guard lock(m_mutex);
    m_reports.push_back(status);
    if (status.current_state == service_state::stopped)
        m_stopped = true;
    m_changed.notify_all();
    return {};
}

std::optional<std::uint32_t> FakeServiceHost::send_control(std::uint32_t control, std::uint32_t event_type)
{
    // The handler is copied under the lock but called outside it, so the handler can call
    // set_status, which takes the same mutex.
    ControlHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return std::nullopt;
    return handler(control, event_type, nullptr);
}

std::vector<ServiceStatus> FakeServiceHost::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

bool FakeServiceHost::wait_for_reports(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before any wait, so reports that have already arrived return true
    // at once. A time-out returns false.
    return m_changed.wait_for(lock, timeout, [&] { return m_reports.size() >= count; });
}

bool FakeServiceHost::wait_for_dispatcher_return(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_dispatcher_returned; });
}

bool FakeServiceHost::handler_registered() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

std::string FakeServiceHost::dispatcher_name() const
{
    std::lock_guard lock(m_mutex);
    return m_dispatcher_name;
}

std::string FakeServiceHost::handler_name() const
{
    std::lock_guard lock(m_mutex);
    return m_handler_name;
}

namespace {

// For example, 18 gives "0x12". The 16-byte buffer holds "0x", up to 8 hex digits and the
// terminator.
std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

class FakeService final : public Service {
public:
    explicit FakeService(FakeServiceControlManager& scm)
        : m_scm(scm)
    {
    }
    ~FakeService() override { m_scm.calls.push_back("close service"); }

    Status set_description(std::string const& description) override
    {
        return step("description", "description " + description, [&] { m_scm.description = description; });
    }
    Status set_failure_actions(FailureActions const& actions) override
    {
        return step("failure_actions", "failure_actions", [&] { m_scm.failure_actions = actions; });
    }
    Status set_failure_actions_on_non_crash(bool on) override
    {
        return step("flag", std::string("flag ") + (on ? "1" : "0"), [&] { m_scm.non_crash_failures = on; });
    }
    Status start() override
    {
        return step("start", "start", [&] {
            // A later query_status reports this running state, because it answers with the shared
            // status.
            m_scm.status.status.current_state = service_state::running;
        });
    }
    // This is the only call that skips step, so not_offered never applies to query.
    Result<ServiceProcessStatus> query_status() override
    {
        m_scm.calls.push_back("query");
        if (m_scm.fails("query"))
            return Result<ServiceProcessStatus>::failure("query failed");
        return m_scm.status;
    }
    Status control(std::uint32_t code) override
    {
        return step("control", "control " + std::to_string(code), [] {});
    }
    Status delete_service() override
    {
        return step("delete", "delete", [&] { m_scm.delete_marked = true; });
    }

private:
    // The call is logged first, so failed calls still show in calls. The failing check comes
    // before not_offered, and the effect runs only on success. For example, with failing =
    // {"start"}, "start" is logged, "start failed" is returned and the state stays unchanged.
    template<typename F>
    Status step(std::string const& name, std::string const& log, F const& effect)
    {
        m_scm.calls.push_back(log);
        if (m_scm.fails(name))
            return Status::failure(name + " failed");
        if (m_scm.not_offered.count(name) != 0)
            return Status::failure(std::string(k_setting_not_offered));
        effect();
        return {};
    }

    FakeServiceControlManager& m_scm;
};

class FakeManager final : public ServiceManager {
public:
    explicit FakeManager(FakeServiceControlManager& scm)
        : m_scm(scm)
    {
    }
    ~FakeManager() override { m_scm.calls.push_back("close manager"); }

    // The call is logged before the checks. Creation fails while a service exists, so the fake
    // holds at most one. On success it marks the service as existing and keeps the config.
    Result<std::unique_ptr<Service>> create_service(ServiceConfig const& config, std::uint32_t access) override
    {
        using R = Result<std::unique_ptr<Service>>;
        m_scm.calls.push_back("create " + config.name + " " + hex(access));
        if (m_scm.fails("create") || m_scm.exists)
            return R::failure("create failed");
        m_scm.exists = true;
        m_scm.config = config;
        return R(std::make_unique<FakeService>(m_scm));
    }

    Result<std::unique_ptr<Service>> open_service(std::string const& name, std::uint32_t access) override
    {
        using R = Result<std::unique_ptr<Service>>;
        m_scm.calls.push_back("open " + name + " " + hex(access));
        // Opening fails until create has succeeded once; delete only sets delete_marked and never
        // clears exists.
        if (m_scm.fails("open") || !m_scm.exists)
            return R::failure("open failed");
        return R(std::make_unique<FakeService>(m_scm));
    }

private:
    FakeServiceControlManager& m_scm;
};

}

// The manager refers back to this object, which must outlive it. Dropping the manager logs "close
// manager".
Result<std::unique_ptr<ServiceManager>> FakeServiceControlManager::open(std::uint32_t access)
{
    using R = Result<std::unique_ptr<ServiceManager>>;
    calls.push_back("open_manager " + hex(access));
    if (fails("open_manager"))
        return R::failure("open_manager failed");
    return R(std::make_unique<FakeManager>(*this));
}

}
