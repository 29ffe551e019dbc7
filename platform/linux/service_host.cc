// The service side on systemd: status reports through sd_notify, Stop as SIGTERM taken on the
// dispatcher's thread (systemd.h tells how the contract maps onto systemd).

#include "platform/service_manager.h"

#include "platform/linux/run_program.h"
#include "platform/linux/systemd.h"
#include "platform/os_error.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

namespace dorv::platform {

namespace {

using namespace std::chrono_literals;

// How long the shut-down question may take before the stop is taken as a plain stop.
constexpr auto k_state_question_timeout = 10s;

// Whether systemd is taking the system down, so a SIGTERM means shut-down rather than stop.
bool system_is_shutting_down()
{
    auto run = run_program({ systemctl_path(), "is-system-running" }, Output::Captured, k_state_question_timeout);
    if (!run)
        return false;
    std::string_view answer = run->out;
    answer = answer.substr(0, answer.find('\n'));
    return answer == "stopping" || answer == "offline";
}

class SystemdServiceHost final : public ServiceHost {
public:
    // The service's main thread may still be finishing after the dispatcher returned (it
    // touches this host once more when it ends), so it is waited for here. The program's own
    // host is never destroyed: the process ends without running destructors.
    ~SystemdServiceHost() override
    {
        if (m_main_thread.joinable())
            m_main_thread.join();
        if (m_wake_fd >= 0)
            ::close(m_wake_fd);
    }

    Result<int> run_dispatcher(std::string const&, ServiceMain service_main) override
    {
        if (m_main_thread.joinable() || m_wake_fd >= 0)
            return Result<int>::failure("this host has run its dispatcher already");
        char const* socket = std::getenv("NOTIFY_SOCKET");
        if (socket == nullptr || *socket == '\0')
            return Result<int>::failure("not started by systemd: NOTIFY_SOCKET is not set");

        // SIGTERM is taken through a signalfd on this thread only. It is blocked before any
        // other thread exists, so every thread of the guard inherits the block and none of
        // them is ever interrupted by it.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        if (int e = ::pthread_sigmask(SIG_BLOCK, &term, nullptr); e != 0)
            return Result<int>::failure("pthread_sigmask: " + os_error_text(e));
        int signal_fd = ::signalfd(-1, &term, SFD_CLOEXEC);
        if (signal_fd < 0)
            return Result<int>::failure(errno_text("signalfd"));
        m_wake_fd = ::eventfd(0, EFD_CLOEXEC);
        if (m_wake_fd < 0) {
            auto failure = Result<int>::failure(errno_text("eventfd"));
            ::close(signal_fd);
            return failure;
        }

        m_main_thread = std::thread([this, main = std::move(service_main)] {
            main({});
            std::lock_guard lock(m_mutex);
            m_main_returned = true;
            wake();
        });

        bool term_pending = false;
        for (;;) {
            pollfd fds[2] { { signal_fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info {};
                if (::read(signal_fd, &info, sizeof info) == sizeof info)
                    term_pending = true;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(m_wake_fd, &count, sizeof count);
            }
            ControlHandler handler;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopped_reported || m_main_returned)
                    break;
                handler = m_handler;
            }
            // A SIGTERM that came before the handler was registered waits for it.
            if (term_pending && handler) {
                term_pending = false;
                auto const code = system_is_shutting_down() ? service_control::shutdown : service_control::stop;
                handler(code, 0, nullptr);
            }
        }
        ::close(signal_fd);
        std::lock_guard lock(m_mutex);
        return m_stopped_reported ? static_cast<int>(m_exit_code) : 1;
    }

    Status register_control_handler(std::string const&, ControlHandler handler) override
    {
        std::lock_guard lock(m_mutex);
        if (m_wake_fd < 0)
            return Status::failure("the dispatcher is not running");
        m_handler = std::move(handler);
        wake();
        return {};
    }

    Status set_status(ServiceStatus const& status) override
    {
        std::string message;
        if (status.current_state == service_state::running) {
            message = "READY=1\nSTATUS=" + status_text_for(status.controls_accepted);
        } else if (status.current_state == service_state::stopped) {
            message = status.win32_exit_code == 0 ? "STOPPING=1\nSTATUS=Stopped"
                                                  : "STATUS=Stopped; exit code " + std::to_string(status.win32_exit_code);
        } else {
            message = "STATUS=State " + std::to_string(status.current_state);
        }
        int const sent = ::sd_notify(0, message.c_str());
        if (status.current_state == service_state::stopped) {
            std::lock_guard lock(m_mutex);
            m_stopped_reported = true;
            m_exit_code = status.win32_exit_code;
            wake();
        }
        if (sent < 0)
            return Status::failure("sd_notify: " + os_error_text(-sent));
        return {};
    }

private:
    // Caller holds m_mutex.
    void wake()
    {
        std::uint64_t one = 1;
        if (m_wake_fd >= 0)
            (void)!::write(m_wake_fd, &one, sizeof one);
    }

    std::mutex m_mutex;
    ControlHandler m_handler;
    std::thread m_main_thread;
    int m_wake_fd { -1 };
    bool m_stopped_reported { false };
    bool m_main_returned { false };
    std::uint32_t m_exit_code { 0 };
};

}

ServiceHost& system_service_host()
{
    static SystemdServiceHost host;
    return host;
}

std::unique_ptr<ServiceHost> make_system_service_host()
{
    return std::make_unique<SystemdServiceHost>();
}

}
