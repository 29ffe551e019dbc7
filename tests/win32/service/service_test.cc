// The guard as the service DorvGuard, through the real service control manager. Each run has a
// manager (a wine prefix) of its own; the tests remove the service they made.

#include "core/model/records.h"
#include "guard/install.h"
#include "guard/service.h"
#include "guard/store.h"
#include "platform/environment.h"
#include "platform/win32/text.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dorv::win32_test {
namespace {

using platform::win32::to_utf8;

// Owns one service control manager or service handle and closes it when destroyed. The declared
// move constructor leaves copying deleted, so each handle has exactly one owner.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle = nullptr)
        : m_handle(handle)
    {
    }
    ~ServiceHandle()
    {
        if (m_handle != nullptr)
            CloseServiceHandle(m_handle);
    }
    ServiceHandle(ServiceHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    ServiceHandle& operator=(ServiceHandle&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};

fs::path guard_program() { return built_program("dorv-guard.exe"); }

// The service runs in the service manager's environment, not ours, so its program-data folder
// may differ: Windows gives services C:\ProgramData, wine gives them the public profile.
std::vector<fs::path> service_data_dirs()
{
    std::vector<fs::path> dirs { data_dir() };
    // The public profile's Dorv folder is added only under wine and only when PUBLIC is set.
    // Otherwise data_dir() is the one place listed.
    if (auto public_folder = platform::environment_variable("PUBLIC"); public_folder && under_wine())
        dirs.push_back(platform::path_from_utf8(*public_folder) / "Dorv");
    return dirs;
}

std::string const& guard_command_line()
{
    // The command line is built on the first call and kept for the program's life, so the returned
    // reference stays valid.
    static std::string const line = service_command_line(platform::path_to_utf8(guard_program()));
    return line;
}

class Win32Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All-access rights are needed to create, control and delete DorvGuard. An existing
        // DorvGuard fails the test before anything is changed, so TearDown only deletes a service
        // these tests made. The data folders are then cleared so that a state saved by an earlier
        // run cannot start the guard locked.
        m_manager = ServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(m_manager);
        ASSERT_FALSE(open_guard()) << "DorvGuard is installed already";
        std::error_code ignored;
        for (auto const& dir : service_data_dirs())
            fs::remove_all(dir, ignored);
    }

    void TearDown() override
    {
        // A service deleted while it runs stays registered: stop it first.
        if (auto service = open_guard()) {
            auto info = query(service);
            if (info && info->dwCurrentState != SERVICE_STOPPED) {
                // The process is terminated instead of sent a stop, because a locked guard refuses
                // stop (see the locked test). The wait is bounded by k_patience.
                if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, info->dwProcessId)) {
                    TerminateProcess(process, 1);
                    WaitForSingleObject(process, static_cast<DWORD>(std::chrono::milliseconds(k_patience).count()));
                    CloseHandle(process);
                }
            }
            // The service is only marked for deletion. Its registration goes once `service`, the
            // last handle here, closes at the end of the block.
            DeleteService(service.get());
        }
    }

    ServiceHandle open_guard(DWORD access = SERVICE_ALL_ACCESS)
    {
        return ServiceHandle(OpenServiceW(m_manager.get(), L"DorvGuard", access));
    }

    // What install registers, made directly, for the tests that start from a registered service.
    ServiceHandle register_guard()
    {
        return ServiceHandle(CreateServiceW(m_manager.get(), L"DorvGuard", L"Dorv Guard", SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
            platform::win32::to_wide(guard_command_line()).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    // Registers the guard as install does and starts it; its status once it runs.
    std::optional<SERVICE_STATUS_PROCESS> start_guard_service(ServiceHandle& service)
    {
        // The handle is written into the caller's variable so the test can control and query the
        // service afterwards. On failure the result is nullopt, and for a failed create or start,
        // GetLastError tells which call failed.
        service = register_guard();
        if (!service || !StartServiceW(service.get(), 0, nullptr) || !wait_for_state(service, SERVICE_RUNNING))
            return std::nullopt;
        return query(service);
    }

    static std::optional<SERVICE_STATUS_PROCESS> query(ServiceHandle const& service)
    {
        SERVICE_STATUS_PROCESS info {};
        DWORD needed = 0;
        // SC_STATUS_PROCESS_INFO also fills in the process id and the accepted controls, which the
        // tests compare. A failed query gives nullopt.
        if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&info), sizeof info, &needed))
            return std::nullopt;
        return info;
    }

    static bool wait_for_state(ServiceHandle const& service, DWORD state)
    {
        return wait_until([&] {
            auto info = query(service);
            // A failed query counts as "not yet", so polling goes on until wait_until gives up.
            return info && info->dwCurrentState == state;
        });
    }

    // The Locked state is written into every candidate folder because which one the service reads
    // depends on its environment. It has to run after SetUp has cleared them and before the
    // service starts.
    static void write_locked_state()
    {
        Saved saved;
        saved.level = Level::Locked;
        for (auto const& dir : service_data_dirs()) {
            save_store(dir, saved);
            ASSERT_TRUE(fs::exists(data_file(dir, "guard.json")));
        }
    }

    ServiceHandle m_manager;
    // The space in this folder's name makes install register a path that needs quoting.
    TempFolder m_spaced_folder { L"Dorv Guard" };
};

TEST_F(Win32Service, InstallRegistersTheServiceWithItsSettingsAndStartsIt)
{
    // From a folder whose path holds a space: the registered command line quotes the path.
    fs::path const program = m_spaced_folder.path() / L"dorv-guard.exe";
    fs::copy_file(guard_program(), program);
    Child install(program, { "install" });
    auto code = install.wait();
    ASSERT_TRUE(code.has_value());

    auto service = open_guard();
    ASSERT_TRUE(service) << install.err();
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
        static_cast<DWORD>(buffer.size()), &needed));
    auto const* config = reinterpret_cast<QUERY_SERVICE_CONFIGW const*>(buffer.data());
    EXPECT_EQ(to_utf8(config->lpBinaryPathName), "\"" + platform::path_to_utf8(program) + "\" service");
    EXPECT_EQ(to_utf8(config->lpDisplayName), "Dorv Guard");
    EXPECT_EQ(config->dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, DWORD(SERVICE_ERROR_NORMAL));
    ASSERT_TRUE(QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(),
        static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(to_utf8(reinterpret_cast<SERVICE_DESCRIPTIONW const*>(buffer.data())->lpDescription), k_service_description);

    EXPECT_EQ(*code, 0u) << install.err();
    // Wine offers no failure-actions flag (it says no without a reason): install names what it
    // went without and goes on. Windows offers it: nothing is said.
    EXPECT_EQ(install.err(), under_wine() ? "dorv-guard: this system has no setting for restarting the service when "
                                            "it stops with an error, so Dorv Guard is installed without it.\n"
                                          : "");
    EXPECT_EQ(install.out(), "Dorv Guard is installed and running. Data: " + platform::path_to_utf8(data_dir()) + "\n");
    // This polls instead of querying once, so a service still starting is given time to reach the
    // running state.
    EXPECT_TRUE(wait_for_state(service, SERVICE_RUNNING));
}

TEST_F(Win32Service, StopIsAcceptedWhileUnlockedAndTheStateIsSaved)
{
    ServiceHandle service;
    auto running = start_guard_service(service);
    ASSERT_TRUE(running.has_value()) << GetLastError();
    EXPECT_EQ(running->dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_TRUE(wait_for_port(47913)) << "the service's guard answers";

    SERVICE_STATUS status {};
    // Interrogate is answered; pause is not a control the guard knows.
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(wait_for_state(service, SERVICE_STOPPED));
    auto stopped = query(service);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
    auto const dirs = service_data_dirs();
    // The guard may save into any of the candidate folders, so a guard.json in any one of them
    // passes.
    EXPECT_TRUE(std::any_of(dirs.begin(), dirs.end(), [](fs::path const& dir) { return fs::exists(data_file(dir, "guard.json")); }))
        << "saved on stop";
}

TEST_F(Win32Service, WhileLockedStopIsRefusedAndUninstallTouchesNothingUnlessUpdating)
{
    write_locked_state();
    ServiceHandle service;
    auto running = start_guard_service(service);
    ASSERT_TRUE(running.has_value()) << GetLastError();
    // While locked, stop is not among the accepted controls. A stop request therefore fails with
    // ERROR_INVALID_SERVICE_CONTROL instead of being delivered.
    EXPECT_EQ(running->dwControlsAccepted, DWORD(SERVICE_ACCEPT_SHUTDOWN));

    SERVICE_STATUS status {};
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SERVICE_CONTROL));

    Child refused(guard_program(), { "uninstall" });
    EXPECT_EQ(refused.wait(), 2u);
    EXPECT_EQ(refused.err(), std::string(k_uninstall_locked_message) + "\n");
    EXPECT_EQ(refused.out(), "");
    auto still = query(service);
    ASSERT_TRUE(still.has_value()) << "the service is still registered";
    EXPECT_EQ(still->dwCurrentState, DWORD(SERVICE_RUNNING));
    // The same process id shows that the original guard kept running, not a restarted one.
    EXPECT_EQ(still->dwProcessId, running->dwProcessId);

    // --update skips the lock: the refused stop is followed by a forced end, then the removal.
    HANDLE guard_process = OpenProcess(SYNCHRONIZE, FALSE, running->dwProcessId);
    ASSERT_NE(guard_process, nullptr);
    Child update(guard_program(), { "uninstall", "--update" });
    EXPECT_EQ(update.wait(), 0u) << update.err();
    EXPECT_EQ(update.out(), "Dorv Guard is removed.\n");
    DWORD const ended = WaitForSingleObject(guard_process, static_cast<DWORD>(std::chrono::milliseconds(k_patience).count()));
    CloseHandle(guard_process);
    EXPECT_EQ(ended, WAIT_OBJECT_0) << "the locked guard was ended by force";
    // With its process gone and the last handle closed, the deleted service goes, and so does
    // the guard's port.
    service = ServiceHandle();
    DWORD open_error = 0;
    EXPECT_TRUE(wait_until([&] {
        bool const gone = !open_guard(SERVICE_QUERY_STATUS);
        // The error is read right after the failed open. The null ServiceHandle temporary's
        // destructor calls nothing, so OpenServiceW's error code is still there.
        open_error = GetLastError();
        return gone;
    })) << "the service is gone";
    EXPECT_EQ(open_error, DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    // The port is polled until a loopback connect with a 1 s limit fails, meaning the guard no
    // longer listens.
    EXPECT_TRUE(wait_until([] { return !platform::connect_loopback(47913, 1s).ok(); })) << "its port is closed";
}

TEST_F(Win32Service, ServiceModeFromAConsoleSaysHowToRunIt)
{
    // Run directly instead of by the service manager, the service mode is expected to exit with
    // code 1 and point to `run`.
    Child console(guard_program(), { "service" });
    EXPECT_EQ(console.wait(), 1u);
    EXPECT_EQ(console.err(),
        "dorv-guard: not started by Windows (IO error in winapi call). Use `dorv-guard run` to try it in a window.\n");
}

}
}
