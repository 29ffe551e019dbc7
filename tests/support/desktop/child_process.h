#pragma once

// A program under test run as a child process, with extra environment variables; ended by its
// id when the test is done with it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dorv::test {

class ChildProcess {
public:
    // Starts `program` with `arguments`; `environment` adds to (or, with an empty value
    // preceded by "-", removes from) this process's environment. Standard error goes to
    // `stderr_file` when given.
    ChildProcess(std::string const& program, std::vector<std::string> const& arguments,
        std::map<std::string, std::string> const& environment = {}, std::string const& stderr_file = {});
    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }

    // The exit status once the child has ended within `limit` (-1 when a signal ended it);
    // none when it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool running();

private:
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

// The text of a file, empty when it cannot be read.
std::string read_text(std::string const& path);

// When process `pid` started, in ms on the clock since the system's start (CLOCK_BOOTTIME), as
// the kernel recorded it; none when it can't be read.
std::optional<std::uint64_t> started_after_boot_ms(pid_t pid);

}
