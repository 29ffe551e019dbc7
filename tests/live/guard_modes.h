#pragma once

// The built guard run the two ways it watches processes: in the machine's own namespaces, where
// it follows the kernel's process events, and in a pid namespace of its own (a fresh /proc that
// shows only its processes), where the kernel serves no events and it lists /proc.

#include "platform/linux/process_events.h"
#include "tests/live/live_guard.h"

#include <functional>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>

namespace dorv::live {

// Whether the kernel serves process events to this test (first pid and network namespace,
// with privilege).
inline bool kernel_serves_events()
{
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> changes;
    return events.drain(changes) == platform::proc::Drained::Complete && events.available();
}

// Held while a test runs a guard on the machine's own ports (where the kernel's events are):
// such tests, which CTest may start side by side, take turns.
class MachinePortTurn {
public:
    MachinePortTurn()
        : m_fd(open("/tmp/dorv-test-machine-port.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666))
    {
        while (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~MachinePortTurn()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    MachinePortTurn(MachinePortTurn const&) = delete;
    MachinePortTurn& operator=(MachinePortTurn const&) = delete;

private:
    int m_fd;
};

// Why a guard with the kernel's events can't be run here ("" when it can): the kernel serves
// none, or another guard holds the machine's port.
inline std::string why_no_guard_with_events()
{
    if (!kernel_serves_events())
        return "the kernel serves no process events here (another pid or network namespace, or no privilege)";
    if (platform::connect_loopback(47913, 1s).ok())
        return "another guard listens on the machine's port 47913";
    return "";
}

// Whether `pid` holds a socket subscribed to the kernel's process events (a connector socket
// in its first multicast group).
inline bool listens_to_process_events(pid_t pid)
{
    std::istringstream table(read_text("/proc/net/netlink"));
    std::string line;
    std::getline(table, line);
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string sk, protocol, port, groups, rmem, wmem, dump, locks, drops, inode;
        fields >> sk >> protocol >> port >> groups >> rmem >> wmem >> dump >> locks >> drops >> inode;
        if (protocol == "11" && groups == "00000001")
            inodes.push_back("socket:[" + inode + "]");
    }
    for (auto const& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        auto const target = fs::read_symlink(fd.path(), ec).string();
        if (std::find(inodes.begin(), inodes.end(), target) != inodes.end())
            return true;
    }
    return false;
}

// `dorv-guard run` on `data_dir`, once it listens; nothing when it ended first (its error).
inline std::unique_ptr<ChildProcess> start_guard(fs::path const& data_dir, fs::path const& output, std::string& error)
{
    auto guard = std::make_unique<ChildProcess>(std::vector<std::string> { "run" },
        std::map<std::string, std::string> { { "DORV_DATA_DIR", data_dir.string() } }, output);
    auto const deadline = Clock::now() + k_patience;
    while (Clock::now() < deadline) {
        if (!guard->running()) {
            error = guard->err();
            return nullptr;
        }
        if (platform::connect_loopback(47913, 1s).ok() && guard->running())
            return guard;
        std::this_thread::sleep_for(5ms);
    }
    error = "dorv-guard run does not listen";
    return nullptr;
}

// Runs `round` as the first process of a new pid namespace (with a /proc of its own and a
// network of its own) and returns the text it wrote, or "error ..." when the namespace could
// not be made. The round runs in a child process: it reports in its text, never through
// assertions.
inline std::string run_in_own_pid_namespace(fs::path const& scratch, std::function<std::string()> const& round)
{
    test::enter_private_network();
    fs::path const report = scratch / "report";
    pid_t const outer = fork();
    if (outer < 0)
        return "error can't fork\n";
    if (outer == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            _exit(3);
        pid_t const init = fork();
        if (init == 0) {
            std::string text;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                text = "error can't mount /proc\n";
            else
                text = round();
            test::write_text(report, text);
            _exit(0);
        }
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    int status = 0;
    if (waitpid(outer, &status, 0) != outer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "error the namespace could not be made\n";
    return read_text(report);
}

}
