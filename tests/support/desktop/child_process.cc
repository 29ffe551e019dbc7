/*
 * Starts a program with fork and execve, giving it this process's environment with the requested
 * changes, and reaps it by polling waitpid until a deadline, or kills and reaps it when the object
 * goes. Also reads whole files, and reads a process's start time from its proc stat fields.
 */
#include "tests/support/desktop/child_process.h"

#include "platform/linux/proc_files.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dorv::test {

ChildProcess::ChildProcess(std::string const& program, std::vector<std::string> const& arguments,
    std::map<std::string, std::string> const& environment, std::string const& stderr_file)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string const entry(*e);
        std::string const name = entry.substr(0, entry.find('='));
        // An inherited variable is dropped when the map names it, either to replace it or, with a
        // leading "-", to remove it. For example, {"-HOME", ""} drops HOME and adds nothing,
        // because the next loop skips names that begin with "-".
        if (environment.count(name) == 0 && environment.count("-" + name) == 0)
            env_text.push_back(entry);
    }
    for (auto const& [name, value] : environment) {
        if (!name.starts_with("-"))
            env_text.push_back(name + "=" + value);
    }
    std::vector<char*> env;
    // env_text is not changed after this loop, so these pointers into its strings stay valid until
    // execve copies them.
    for (auto& entry : env_text)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text { program };
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // A failed fork returns -1, which leaves started() false. The child runs only open, dup2 and
    // execve. If execve fails, the child leaves with status 127 through _exit, which skips this
    // process's atexit handlers.
    m_pid = ::fork();
    if (m_pid == 0) {
        if (!stderr_file.empty()) {
            int const fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // If the file cannot be opened, the child keeps the standard error it inherited.
            if (fd >= 0)
                ::dup2(fd, 2);
        }
        ::execve(program.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    // Only a child whose status wait_exit has not yet taken is killed. A reaped pid may already
    // belong to another process.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit)
{
    if (m_status || m_pid <= 0)
        return m_status;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs. The 20 ms sleep bounds how
        // late the deadline is noticed, and a limit of 0 checks exactly once.
        pid_t const done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // The status is kept, so later calls return it at once and the destructor leaves the
            // child alone.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::uint64_t> started_after_boot_ms(pid_t pid)
{
    std::optional<platform::proc::StatFields> const stat = platform::proc::read_stat(-1, static_cast<std::uint32_t>(pid));
    long const ticks_per_sec = ::sysconf(_SC_CLK_TCK);
    if (!stat || ticks_per_sec <= 0)
        return std::nullopt;
    auto const per_sec = static_cast<std::uint64_t>(ticks_per_sec);
    // start_time counts clock ticks. Whole seconds and the remainder are converted separately, so
    // start_time is never multiplied by 1000 in full. For example, 250 ticks at 100 per second
    // gives 2 * 1000 + 50 * 1000 / 100 = 2500 ms.
    return stat->start_time / per_sec * 1000 + stat->start_time % per_sec * 1000 / per_sec;
}

}
