#pragma once

// The built guard run the two ways it watches processes: in the machine's own namespaces, where
// it follows the kernel's process events, and in a pid namespace of its own (a fresh /proc that
// shows only its processes), where the kernel serves no events and it lists /proc. What the live
// tests of programs it must close share.

#include "platform/linux/process_events.h"
#include "tests/live/live_guard.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sstream>
#include <string>
#include <vector>

namespace dorv::live {

// Whether the kernel serves this process its process events (not in another pid or network
// namespace than the machine's, and with the privilege).
inline bool kernel_serves_events()
{
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> changes;
    return events.drain(changes) == platform::proc::Drained::Complete && events.available();
}

// Why a guard with the kernel's events can't be run here ("" when it can).
inline std::string why_no_guard_with_events()
{
    if (!kernel_serves_events())
        return "the kernel serves no process events here (another pid or network namespace, or no privilege)";
    return "";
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

// Whether `pid` holds one of the sockets `inodes` names ("socket:[N]", as its descriptors link).
inline bool holds_socket(pid_t pid, std::vector<std::string> const& inodes)
{
    std::error_code listing;
    for (auto const& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", listing)) {
        std::error_code ec;
        auto const target = fs::read_symlink(fd.path(), ec).string();
        if (std::find(inodes.begin(), inodes.end(), target) != inodes.end())
            return true;
    }
    return false;
}

// The inodes of the sockets in a /proc/net table whose line matches `wanted`, given the line's
// fields (the inode is the tenth).
inline std::vector<std::string> socket_inodes(char const* table_file, std::function<bool(std::vector<std::string> const&)> const& wanted)
{
    std::istringstream table(read_text(table_file));
    std::string line;
    std::getline(table, line);
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string field; words >> field;)
            fields.push_back(field);
        if (fields.size() >= 10 && wanted(fields))
            inodes.push_back("socket:[" + fields[9] + "]");
    }
    return inodes;
}

// Whether `pid` holds a socket subscribed to the kernel's process events (a connector socket
// in its first multicast group).
inline bool listens_to_process_events(pid_t pid)
{
    return holds_socket(pid, socket_inodes("/proc/net/netlink", [](std::vector<std::string> const& f) {
        return f[1] == "11" && f[3] == "00000001";
    }));
}

// Whether `pid` holds the socket that listens on `port` of this network namespace's loopback.
inline bool listens_on(pid_t pid, std::uint16_t port)
{
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    return holds_socket(pid, socket_inodes("/proc/net/tcp", [&](std::vector<std::string> const& f) {
        return f[1] == local && f[3] == "0A";
    }));
}

// `dorv-guard run` on `data_dir`, once it listens; nothing when it ended first (its error).
// Where another test's guard holds the ports (the machine's, which the tests in its own
// namespaces share), waits for them to be free and starts again, for a minute at most.
inline std::unique_ptr<ChildProcess> start_guard(fs::path const& data_dir, fs::path const& output, std::string& error)
{
    auto const give_up = Clock::now() + 60s;
    for (;;) {
        auto guard = std::make_unique<ChildProcess>(std::vector<std::string> { "run" },
            std::map<std::string, std::string> { { "DORV_DATA_DIR", data_dir.string() } }, output);
        auto const deadline = Clock::now() + k_patience;
        while (Clock::now() < deadline && guard->running()) {
            if (listens_on(guard->pid(), 47913))
                return guard;
            std::this_thread::sleep_for(5ms);
        }
        error = guard->running() ? "dorv-guard run does not listen" : guard->err();
        if (error.find("can't listen on port 4791") == std::string::npos || Clock::now() >= give_up)
            return nullptr;
        while (Clock::now() < give_up && (platform::connect_loopback(47913, 1s).ok() || platform::connect_loopback(47914, 1s).ok()))
            std::this_thread::sleep_for(20ms);
    }
}

// Runs `round` as the first process of a new pid namespace (with a /proc of its own and a
// network of its own) and hands back the text it wrote, or a line "error ..." when the namespace
// could not be made. The round runs in a child process: it reports in its text, never through
// assertions.
inline std::string run_in_own_pid_namespace(fs::path const& scratch, std::function<std::string()> const& round)
{
    test::enter_private_network();
    fs::path const report = scratch / "report";
    pid_t const outer = fork();
    if (outer < 0)
        return "error fork\n";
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
