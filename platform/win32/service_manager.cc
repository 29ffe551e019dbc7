/*
 * Serves both sides of the Windows service control manager. The host side stores its main routine
 * behind a process-wide pointer so the dispatcher's static entry point can reach it, and keeps the
 * status handle that register_control_handler obtains; set_status fails until that registration
 * succeeds. The management side opens the manager and creates or opens services, wrapping each
 * handle in an object that closes it. The file also provides the running executable's path and a
 * splitter that follows the system's argument rules.
 */
#include "platform/service_manager.h"

#include "platform/os_error.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <mutex>

namespace dorv::platform {

namespace {

std::string last_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

Status last_error_status() { return Status::failure(last_error_text()); }

// ---------------------------------------------------------------------------------------------
// The service side. The dispatcher calls plain functions without a context, so the one host
// of the process keeps the service's main routine where its entry point finds it.

class Win32ServiceHost final : public ServiceHost {
public:
    // The host and routine are stored under the shared lock before the dispatcher starts, because
    // main_entry reads them on the thread the dispatcher gives the service.
    // StartServiceCtrlDispatcherW returns only once the services have stopped, so 0 means a normal
    // end.
    Result<int> run_dispatcher(std::string const& service_name, ServiceMain service_main) override
    {
        {
            std::lock_guard lock(s_mutex);
            s_host = this;
            m_service_main = std::move(service_main);
        }
        // m_name must outlive the table, since the dispatcher reads the name through a pointer
        // into it.
        m_name = win32::to_wide(service_name);
        SERVICE_TABLE_ENTRYW table[] = {
            { m_name.data(), &Win32ServiceHost::main_entry },
            { nullptr, nullptr },
        };
        if (!StartServiceCtrlDispatcherW(table))
            return Result<int>::failure(last_error_text());
        return 0;
    }

    Status register_control_handler(std::string const& service_name, ControlHandler handler) override
    {
        // Registered once and used until the process ends.
        auto* context = new ControlHandler(std::move(handler));
        // The context pointer is handed to control_entry with every control; on failure no handler
        // will use it, so it is deleted here.
        SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(win32::to_wide(service_name).c_str(),
            &Win32ServiceHost::control_entry, context);
        if (handle == nullptr) {
            auto failure = last_error_status();
            delete context;
            return failure;
        }
        std::lock_guard lock(m_status_mutex);
        m_status_handle = handle;
        return {};
    }

    Status set_status(ServiceStatus const& status) override
    {
        SERVICE_STATUS report {};
        report.dwServiceType = status.service_type;
        report.dwCurrentState = status.current_state;
        report.dwControlsAccepted = status.controls_accepted;
        report.dwWin32ExitCode = status.win32_exit_code;
        report.dwServiceSpecificExitCode = status.service_specific_exit_code;
        report.dwCheckPoint = status.check_point;
        report.dwWaitHint = status.wait_hint;
        std::lock_guard lock(m_status_mutex);
        // Without a registered handler there is no handle to report through, so this returns the
        // invalid-handle text without calling the system.
        if (m_status_handle == nullptr)
            return Status::failure(os_error_text(ERROR_INVALID_HANDLE));
        if (!SetServiceStatus(m_status_handle, &report))
            return last_error_status();
        return {};
    }

private:
    // argv[0] is the service name and stays in the list. The routine is copied under the lock and
    // run outside it, so a long-running service main holds no lock.
    static void WINAPI main_entry(DWORD argc, LPWSTR* argv)
    {
        std::vector<std::string> arguments;
        for (DWORD i = 0; i < argc; ++i)
            arguments.push_back(win32::to_utf8(argv[i]));
        ServiceMain service_main;
        {
            std::lock_guard lock(s_mutex);
            if (s_host != nullptr)
                service_main = s_host->m_service_main;
        }
        if (service_main)
            service_main(std::move(arguments));
    }

    static DWORD WINAPI control_entry(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context)
    {
        // context is the ControlHandler allocated in register_control_handler, which is kept after
        // a successful registration, so it is valid for every call.
        auto const& handler = *static_cast<ControlHandler*>(context);
        return handler(control, event_type, event_data);
    }

    // Shared by the whole process: a later run_dispatcher replaces the pointer, and main_entry
    // reaches whichever host stored it last.
    static inline std::mutex s_mutex;
    static inline Win32ServiceHost* s_host = nullptr;

    std::wstring m_name;
    ServiceMain m_service_main;
    std::mutex m_status_mutex;
    SERVICE_STATUS_HANDLE m_status_handle { nullptr };
};

// ---------------------------------------------------------------------------------------------
// The management side.

class Win32Service final : public Service {
public:
    explicit Win32Service(SC_HANDLE handle)
        : m_handle(handle)
    {
    }
    // Takes ownership of the handle it is given; copying is deleted so the handle is closed
    // exactly once.
    ~Win32Service() override { CloseServiceHandle(m_handle); }
    Win32Service(Win32Service const&) = delete;
    Win32Service& operator=(Win32Service const&) = delete;

    Status set_description(std::string const& description) override
    {
        std::wstring text = win32::to_wide(description);
        SERVICE_DESCRIPTIONW info { text.data() };
        return change_config(SERVICE_CONFIG_DESCRIPTION, &info);
    }

    // info points into list and both strings, which stay alive until change_config returns; empty
    // strings and an empty list are passed as null. Each action type is cast straight to
    // SC_ACTION_TYPE, so it must already hold the system's value.
    Status set_failure_actions(FailureActions const& actions) override
    {
        std::vector<SC_ACTION> list;
        for (FailureAction const& action : actions.actions)
            list.push_back({ static_cast<SC_ACTION_TYPE>(action.type), action.delay_ms });
        std::wstring reboot_message = win32::to_wide(actions.reboot_message);
        std::wstring command = win32::to_wide(actions.command);
        SERVICE_FAILURE_ACTIONSW info {};
        info.dwResetPeriod = actions.reset_period_secs;
        info.lpRebootMsg = reboot_message.empty() ? nullptr : reboot_message.data();
        info.lpCommand = command.empty() ? nullptr : command.data();
        info.cActions = static_cast<DWORD>(list.size());
        info.lpsaActions = list.empty() ? nullptr : list.data();
        return change_config(SERVICE_CONFIG_FAILURE_ACTIONS, &info);
    }

    // Decides whether failure actions also run when the service stops with a non-zero exit code,
    // not only when its process ends without reporting a stop.
    Status set_failure_actions_on_non_crash(bool on) override
    {
        SERVICE_FAILURE_ACTIONS_FLAG info { on ? TRUE : FALSE };
        return change_config(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &info);
    }

    Status start() override
    {
        if (!StartServiceW(m_handle, 0, nullptr))
            return last_error_status();
        return {};
    }

    Result<ServiceProcessStatus> query_status() override
    {
        SERVICE_STATUS_PROCESS info {};
        DWORD needed = 0;
        // The buffer is exactly one SERVICE_STATUS_PROCESS, so needed goes unused; process_id is 0
        // while the service is not running.
        if (!QueryServiceStatusEx(m_handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&info), sizeof info, &needed))
            return Result<ServiceProcessStatus>::failure(last_error_text());
        ServiceProcessStatus status;
        status.status.service_type = info.dwServiceType;
        status.status.current_state = info.dwCurrentState;
        status.status.controls_accepted = info.dwControlsAccepted;
        status.status.win32_exit_code = info.dwWin32ExitCode;
        status.status.service_specific_exit_code = info.dwServiceSpecificExitCode;
        status.status.check_point = info.dwCheckPoint;
        status.status.wait_hint = info.dwWaitHint;
        status.process_id = info.dwProcessId;
        return status;
    }

    Status control(std::uint32_t control) override
    {
        SERVICE_STATUS status {};
        if (!ControlService(m_handle, control, &status))
            return last_error_status();
        return {};
    }

    Status delete_service() override
    {
        if (!DeleteService(m_handle))
            return last_error_status();
        return {};
    }

private:
    Status change_config(DWORD level, void* info)
    {
        // A system without the level says so by its code, or (wine, for the failure-actions
        // flag) says no without any code; Windows always gives a reason for a refusal.
        SetLastError(ERROR_SUCCESS);
        if (!ChangeServiceConfig2W(m_handle, level, info)) {
            DWORD const code = GetLastError();
            // ERROR_SUCCESS here means the call failed without setting a code, so it is reported
            // the same way as an unknown level.
            if (code == ERROR_SUCCESS || code == ERROR_INVALID_LEVEL || code == ERROR_CALL_NOT_IMPLEMENTED)
                return Status::failure(std::string(k_setting_not_offered));
            return Status::failure(os_error_text(static_cast<int>(code)));
        }
        return {};
    }

    SC_HANDLE m_handle;
};

class Win32ServiceManager final : public ServiceManager {
public:
    explicit Win32ServiceManager(SC_HANDLE handle)
        : m_handle(handle)
    {
    }
    ~Win32ServiceManager() override { CloseServiceHandle(m_handle); }
    Win32ServiceManager(Win32ServiceManager const&) = delete;
    Win32ServiceManager& operator=(Win32ServiceManager const&) = delete;

    // The wide strings returned by to_wide live until the whole call finishes, so the pointers
    // passed into it stay valid.
    Result<std::unique_ptr<Service>> create_service(ServiceConfig const& config, std::uint32_t access) override
    {
        // No load-order group, tag or dependencies; no account: the service runs as LocalSystem.
        SC_HANDLE service = CreateServiceW(m_handle, win32::to_wide(config.name).c_str(),
            win32::to_wide(config.display_name).c_str(), access, config.service_type, config.start_type,
            config.error_control, win32::to_wide(config.command_line).c_str(), nullptr, nullptr, nullptr, nullptr,
            nullptr);
        if (service == nullptr)
            return Result<std::unique_ptr<Service>>::failure(last_error_text());
        return std::unique_ptr<Service>(std::make_unique<Win32Service>(service));
    }

    Result<std::unique_ptr<Service>> open_service(std::string const& name, std::uint32_t access) override
    {
        SC_HANDLE service = OpenServiceW(m_handle, win32::to_wide(name).c_str(), access);
        if (service == nullptr)
            return Result<std::unique_ptr<Service>>::failure(last_error_text());
        return std::unique_ptr<Service>(std::make_unique<Win32Service>(service));
    }

private:
    SC_HANDLE m_handle;
};

}

// Created on first use and shared by the whole process; make_system_service_host makes separate
// ones.
ServiceHost& system_service_host()
{
    static Win32ServiceHost host;
    return host;
}

std::unique_ptr<ServiceHost> make_system_service_host()
{
    return std::make_unique<Win32ServiceHost>();
}

Result<std::unique_ptr<ServiceManager>> open_service_manager(std::uint32_t access)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
    if (manager == nullptr)
        return Result<std::unique_ptr<ServiceManager>>::failure(last_error_text());
    return std::unique_ptr<ServiceManager>(std::make_unique<Win32ServiceManager>(manager));
}

Result<std::string> running_executable_path()
{
    // The buffer starts at MAX_PATH and doubles while the name fills it, which GetModuleFileNameW
    // signals by returning the full buffer size. Sizes go 260, 520, and so on up to 16640 and then
    // 33280; a buffer of 33280 that is still full fails, so the longest path returned has 33279
    // characters.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD const size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0)
            return Result<std::string>::failure(last_error_text());
        if (size < path.size()) {
            path.resize(size);
            return win32::to_utf8(path);
        }
        if (path.size() >= 32768)
            return Result<std::string>::failure(os_error_text(ERROR_INSUFFICIENT_BUFFER));
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> split_command_line(std::string const& command_line)
{
    // The system's own splitter reads its first word by the program-name rule; a placeholder
    // takes that place so every real argument follows the argument rule.
    std::wstring const text = L"x " + win32::to_wide(command_line);
    // For example, "a b" becomes L"x a b", which splits to x, a and b; command_line_arguments then
    // drops the x, giving a and b.
    return win32::command_line_arguments(text.c_str());
}

}
