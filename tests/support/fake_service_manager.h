#pragma once

#include "platform/service_manager.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dorv::test {

// A service manager for the service side. run_dispatcher starts the service's main routine on
// a thread and returns once it has reported Stopped (or returned); the test plays the
// dispatcher thread and sends controls with send_control. Every status report is recorded.
//
//   FakeServiceHost host;
//   std::thread t([&] { code = run_as_service(host, deps, err); });
//   host.wait_for_reports(1);
//   EXPECT_EQ(host.send_control(platform::service_control::stop), 0u);
class FakeServiceHost : public platform::ServiceHost {
public:
    ~FakeServiceHost() override;

    Result<int> run_dispatcher(std::string const& service_name, platform::ServiceMain service_main) override;
    Status register_control_handler(std::string const& service_name, platform::ControlHandler handler) override;
    Status set_status(platform::ServiceStatus const& status) override;

    // Calls the registered handler as the dispatcher would; nothing when none is registered.
    std::optional<std::uint32_t> send_control(std::uint32_t control, std::uint32_t event_type = 0);

    std::vector<platform::ServiceStatus> reports() const;
    // Waits (bounded) until at least `count` reports were made; false on time-out.
    bool wait_for_reports(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits (bounded) until run_dispatcher has returned; false on time-out.
    bool wait_for_dispatcher_return(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool handler_registered() const;
    std::string dispatcher_name() const;
    std::string handler_name() const;

    // Fault injection.
    void fail_dispatcher() { m_fail_dispatcher = true; }
    void fail_registration() { m_fail_registration = true; }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    platform::ControlHandler m_handler;
    std::vector<platform::ServiceStatus> m_reports;
    std::string m_dispatcher_name;
    std::string m_handler_name;
    bool m_stopped { false };
    bool m_main_returned { false };
    bool m_dispatcher_returned { false };
    bool m_fail_dispatcher { false };
    bool m_fail_registration { false };
    std::thread m_main_thread;
};

// A service control manager for the management side, holding at most one service. Every call
// is logged as a short line ("open_manager 0x3", "create DorvGuard 0x12", "start", "close
// service", …); steps named in `failing` fail.
class FakeServiceControlManager {
public:
    // Names of steps that can fail: open_manager, create, description, failure_actions, flag,
    // start, open, query, control, delete.
    std::set<std::string> failing;
    // Settings (description, failure_actions, flag) this system does not offer at all: they
    // fail with platform::k_setting_not_offered.
    std::set<std::string> not_offered;

    // The service as registered.
    bool exists { false };
    platform::ServiceConfig config;
    std::string description;
    std::optional<platform::FailureActions> failure_actions;
    std::optional<bool> non_crash_failures;
    bool delete_marked { false };
    // What query_status answers.
    platform::ServiceProcessStatus status;

    std::vector<std::string> calls;

    // Opens a manager on this fake, like platform::open_service_manager.
    Result<std::unique_ptr<platform::ServiceManager>> open(std::uint32_t access);

    bool fails(std::string const& step) const { return failing.count(step) != 0; }
};

}
