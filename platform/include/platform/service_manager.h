#pragma once

// The system's service manager, seen through the few calls the guard makes: the service side
// (dispatcher, control handler, status reports) and the management side (create, configure,
// start, open, query, control, delete). Numbers follow the service control manager's own
// numbering, so the guard's rules read the same on every system; each backend maps them onto
// what its manager offers (the systemd backend tells how in platform/linux/systemd.h).

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::platform {

// Service states as reported and queried.
namespace service_state {
inline constexpr std::uint32_t stopped = 1;
inline constexpr std::uint32_t start_pending = 2;
inline constexpr std::uint32_t stop_pending = 3;
inline constexpr std::uint32_t running = 4;
inline constexpr std::uint32_t continue_pending = 5;
inline constexpr std::uint32_t pause_pending = 6;
inline constexpr std::uint32_t paused = 7;
}

// Control codes a service's handler may receive. User-defined codes are 128 to 255.
namespace service_control {
inline constexpr std::uint32_t stop = 1;
inline constexpr std::uint32_t pause = 2;
inline constexpr std::uint32_t continue_ = 3;
inline constexpr std::uint32_t interrogate = 4;
inline constexpr std::uint32_t shutdown = 5;
inline constexpr std::uint32_t param_change = 6;
inline constexpr std::uint32_t netbind_add = 7;
inline constexpr std::uint32_t netbind_remove = 8;
inline constexpr std::uint32_t netbind_enable = 9;
inline constexpr std::uint32_t netbind_disable = 10;
inline constexpr std::uint32_t device_event = 11;
inline constexpr std::uint32_t hardware_profile_change = 12;
inline constexpr std::uint32_t power_event = 13;
inline constexpr std::uint32_t session_change = 14;
inline constexpr std::uint32_t pre_shutdown = 15;
inline constexpr std::uint32_t time_change = 16;
inline constexpr std::uint32_t trigger_event = 32;
}

// Bits of ServiceStatus::controls_accepted.
namespace service_accept {
inline constexpr std::uint32_t stop = 1;
inline constexpr std::uint32_t pause_continue = 2;
inline constexpr std::uint32_t shutdown = 4;
}

// Answers of a control handler.
inline constexpr std::uint32_t k_no_error = 0;
inline constexpr std::uint32_t k_error_call_not_implemented = 120;

inline constexpr std::uint32_t k_service_own_process = 0x10;
inline constexpr std::uint32_t k_service_auto_start = 2;
inline constexpr std::uint32_t k_service_error_normal = 1;

// Rights asked for when opening the manager and a service.
namespace manager_access {
inline constexpr std::uint32_t connect = 0x1;
inline constexpr std::uint32_t create_service = 0x2;
}
namespace service_access {
inline constexpr std::uint32_t change_config = 0x2;
inline constexpr std::uint32_t query_status = 0x4;
inline constexpr std::uint32_t start = 0x10;
inline constexpr std::uint32_t stop = 0x20;
inline constexpr std::uint32_t delete_ = 0x10000;
}

struct ServiceStatus {
    std::uint32_t service_type { k_service_own_process };
    std::uint32_t current_state { service_state::stopped };
    std::uint32_t controls_accepted { 0 };
    std::uint32_t win32_exit_code { 0 };
    std::uint32_t service_specific_exit_code { 0 };
    std::uint32_t check_point { 0 };
    std::uint32_t wait_hint { 0 };
    bool operator==(ServiceStatus const&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The service side.

// Answers one control: (control code, event type, event data) -> 0 or an error code.
using ControlHandler = std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type, void* event_data)>;
using ServiceMain = std::function<void(std::vector<std::string> arguments)>;

// How a process that runs as a service talks to its manager. One service per process.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    // Hands the calling thread to the manager: starts `service_main` on a thread of its own
    // and calls the registered control handler on the calling thread, one control at a time.
    // Returns once the service has reported Stopped (or `service_main` returned without
    // reporting it). The value is the exit code the process should end with: 0 where the
    // manager reads the reported exit code itself; on systemd the reported Win32 exit code,
    // because systemd judges a failure (and restarts the service) by the exit status.
    // Fails when the process was not started by the manager.
    virtual Result<int> run_dispatcher(std::string const& service_name, ServiceMain service_main) = 0;

    // Called from `service_main`. The handler stays registered until the process ends.
    virtual Status register_control_handler(std::string const& service_name, ControlHandler handler) = 0;

    // Thread-safe.
    virtual Status set_status(ServiceStatus const& status) = 0;
};

// The system's service manager, for a process it started.
ServiceHost& system_service_host();
// A host of the same kind on its own, for running a dispatcher more than once in a process
// (tests). Each host runs one dispatcher; destroying it after its dispatcher has returned waits
// for the service's main routine to end.
std::unique_ptr<ServiceHost> make_system_service_host();

// ---------------------------------------------------------------------------------------------
// The management side.

struct ServiceConfig {
    std::string name;
    std::string display_name;
    std::uint32_t service_type { k_service_own_process };
    std::uint32_t start_type { k_service_auto_start };
    std::uint32_t error_control { k_service_error_normal };
    // The program's full path and its arguments, each quoted by the usual rule for one
    // command-line argument, separated by single spaces.
    std::string command_line;
};

inline constexpr std::uint32_t k_action_restart = 1;
struct FailureAction {
    std::uint32_t type { k_action_restart };
    std::uint32_t delay_ms { 0 };
    bool operator==(FailureAction const&) const = default;
};
struct FailureActions {
    std::uint32_t reset_period_secs { 0 };
    std::string reboot_message;
    std::string command;
    std::vector<FailureAction> actions;
    bool operator==(FailureActions const&) const = default;
};

struct ServiceProcessStatus {
    ServiceStatus status;
    std::uint32_t process_id { 0 };
};

// The failure text of a setting this system does not offer at all (it knows no such setting,
// or says no without a reason), as opposed to one it refuses: a caller that can do without the
// setting may go on and say so.
inline constexpr std::string_view k_setting_not_offered = "this system does not offer that setting";

// An open service. Closing is destruction.
class Service {
public:
    virtual ~Service() = default;
    virtual Status set_description(std::string const& description) = 0;
    virtual Status set_failure_actions(FailureActions const& actions) = 0;
    // Whether a service that reports itself stopped with a non-zero exit code counts as failed.
    virtual Status set_failure_actions_on_non_crash(bool on) = 0;
    virtual Status start() = 0;
    // `status.current_state` is the manager's answer as it stands; it may lie outside 1 to 7.
    virtual Result<ServiceProcessStatus> query_status() = 0;
    // Sends a control. Fails when the service does not accept it now.
    virtual Status control(std::uint32_t control) = 0;
    // Marks the service for deletion; it goes once it has stopped.
    virtual Status delete_service() = 0;
};

// An open connection to the manager. Closing is destruction.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Fails when a service of that name exists already.
    virtual Result<std::unique_ptr<Service>> create_service(ServiceConfig const& config, std::uint32_t access) = 0;
    virtual Result<std::unique_ptr<Service>> open_service(std::string const& name, std::uint32_t access) = 0;
};

// The local computer's manager with its default database.
Result<std::unique_ptr<ServiceManager>> open_service_manager(std::uint32_t access);

// The full path of the running program, for the service's command line.
Result<std::string> running_executable_path();

// Splits a command line by the usual rule for one argument (the inverse of its quoting):
// white space separates arguments outside double quotes; 2n backslashes before a double quote
// become n and the quote opens or closes; 2n+1 backslashes before one become n and a literal
// quote; other backslashes stand as they are.
std::vector<std::string> split_command_line(std::string const& command_line);

}
