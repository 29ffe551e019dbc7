#include "platform/process_closer.h"

#include "platform/linux/proc_files.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace dorv::platform {

namespace {

// Called through syscall() so that an older C library without the wrapper still builds.
int send_kill(int pidfd)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u));
}

class SystemCloser final : public ProcessCloser {
public:
    CloseResult close(std::uint32_t pid, std::uint64_t start_time) override
    {
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
            return CloseResult::Refused;
        int pidfd = proc::open_pidfd(pid);
        if (pidfd < 0)
            return errno == ESRCH ? CloseResult::Gone : CloseResult::Refused;

        // The handle pins one process, but the id may have been reused before we took it:
        // only the start time tells the process we saw from a newer one with the same id.
        // If that process is still there when the signal goes out, it held the id the whole
        // time, so the stat read below was its own.
        CloseResult result;
        auto stat = proc::read_stat(-1, pid);
        if (!stat || stat->ended()) {
            result = CloseResult::Gone;
        } else if (stat->start_time != start_time) {
            result = CloseResult::Refused;
        } else if (send_kill(pidfd) == 0) {
            result = CloseResult::Closed;
        } else {
            result = errno == ESRCH ? CloseResult::Gone : CloseResult::Refused;
        }
        ::close(pidfd);
        return result;
    }
};

}

ProcessCloser& system_process_closer()
{
    static SystemCloser closer;
    return closer;
}

}
