#pragma once

// Real child processes for the Linux tests of the process table and the watch loop: copies of
// sleep under names of the test's own, one that execs another program when told to, and one
// started under a chosen (reused) id.

#include "platform/linux/proc_files.h"
#include "platform/linux/process_events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <linux/sched.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace dorv::test {

// How a process table test names the way the table learns of changes.
inline char const* way_name(platform::proc::KernelEvents events)
{
    return events == platform::proc::KernelEvents::Use ? "with kernel events" : "by exe links";
}

// Whether the kernel serves its process events here: only in its first pid and network
// namespaces, to a privileged listener. Elsewhere a table asked to use them lists /proc.
inline bool kernel_events_served()
{
    platform::proc::ProcessEvents events;
    std::vector<platform::proc::ProcessChange> ignored;
    return events.available() && events.drain(ignored) != platform::proc::Drained::Lost;
}

// The way a table asked to learn of changes `events` really does.
inline platform::proc::KernelEvents way_had(platform::proc::KernelEvents events)
{
    return events == platform::proc::KernelEvents::Use && kernel_events_served() ? events
                                                                                  : platform::proc::KernelEvents::Ignore;
}

// A copy of /bin/sleep under `name` in `folder`.
inline std::filesystem::path copy_sleep(std::filesystem::path const& folder, std::string const& name)
{
    std::filesystem::path path = folder / name;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A program name of this test process's own: "game" gives "game-4242.exe". Tests that run a
// real guard run beside these, and a guard closes every process on the machine that its rules
// name (the live tests seal "game.exe"), so a copy under a common name could be closed under us.
inline std::string own_program_name(std::string const& stem) { return stem + "-" + std::to_string(::getpid()) + ".exe"; }

// A running copy of /bin/sleep named `name` in `folder`; killed and reaped when dropped.
class Sleeper {
public:
    Sleeper(std::filesystem::path const& folder, std::string const& name)
        : m_path(copy_sleep(folder, name))
    {
        std::string program = m_path.string();
        std::string seconds = "600";
        char* argv[] = { program.data(), seconds.data(), nullptr };
        // posix_spawn returns once the child has run exec, so its exe link is already set.
        int rc = posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ);
        EXPECT_EQ(rc, 0);
    }
    ~Sleeper() { stop(); }
    Sleeper(Sleeper const&) = delete;
    Sleeper& operator=(Sleeper const&) = delete;

    pid_t pid() const { return m_pid; }
    std::filesystem::path const& path() const { return m_path; }

    // Reaps the child; returns its wait status.
    int wait()
    {
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid)
            m_pid = -1;
        return status;
    }
    // True while the child runs; reaps it (without blocking) once it has ended.
    bool running()
    {
        int status = 0;
        if (m_pid <= 0)
            return false;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            m_pid = -1;
        return r == 0;
    }
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            wait();
        }
    }

private:
    std::filesystem::path m_path;
    pid_t m_pid { -1 };
};

// The program a process runs now, as its exe link names it; empty when unreadable.
inline std::string exe_link_of(pid_t pid)
{
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Waits (bounded) until the clock the kernel stamps process starts with has moved past
// `start_time`, so a process started now gets another stamp.
inline void wait_past_start_time(std::uint64_t start_time)
{
    long const ticks_per_second = sysconf(_SC_CLK_TCK);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_BOOTTIME, &now);
        auto ticks = static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(ticks_per_second)
            + static_cast<std::uint64_t>(now.tv_nsec) / (1000000000u / static_cast<std::uint64_t>(ticks_per_second));
        if (ticks > start_time + 1 || std::chrono::steady_clock::now() > until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A child process, killed and reaped when dropped.
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(Child&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1))
        , m_go(std::exchange(other.m_go, -1))
        , m_error(other.m_error)
    {
    }
    Child& operator=(Child&& other) noexcept
    {
        if (this != &other) {
            stop();
            m_pid = std::exchange(other.m_pid, -1);
            m_go = std::exchange(other.m_go, -1);
            m_error = other.m_error;
        }
        return *this;
    }

    // A copy of this test program that runs `program` (a copy of sleep) once exec_now is called.
    static Child exec_on_demand(std::filesystem::path const& program)
    {
        Child child;
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return child;
        std::string path = program.string();
        std::string seconds = "600";
        char* argv[] = { path.data(), seconds.data(), nullptr };
        pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            char byte;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) { }
            execv(argv[0], argv);
            _exit(127);
        }
        close(go[0]);
        child.m_pid = pid;
        child.m_go = go[1];
        return child;
    }

    // `program` started under the id `pid`, which must be free. Not started (pid() <= 0) when
    // the system refuses to choose ids for us (no privilege) or the id is taken.
    static Child at_pid(pid_t pid, std::filesystem::path const& program)
    {
        Child child;
        std::string path = program.string();
        std::string seconds = "600";
        char* argv[] = { path.data(), seconds.data(), nullptr };
        pid_t wanted = pid;
        clone_args args {};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
        args.set_tid_size = 1;
        long made = syscall(SYS_clone3, &args, sizeof args);
        if (made == 0) {
            execv(argv[0], argv);
            _exit(127);
        }
        child.m_pid = made > 0 ? static_cast<pid_t>(made) : -1;
        child.m_error = made > 0 ? 0 : errno;
        if (child.m_pid > 0)
            child.wait_for_program(program);
        return child;
    }

    pid_t pid() const { return m_pid; }
    // Why at_pid could not start it (an errno value).
    int start_error() const { return m_error; }

    // Tells the child to exec and waits (bounded) until it runs the new program.
    void exec_now(std::filesystem::path const& program)
    {
        ASSERT_GE(m_go, 0);
        char byte = 1;
        EXPECT_EQ(write(m_go, &byte, 1), 1);
        close(m_go);
        m_go = -1;
        wait_for_program(program);
    }

    // Reaps the child once it has ended (bounded wait); the wait status, or nothing.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit)
    {
        auto const until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            if (m_pid <= 0 || std::chrono::steady_clock::now() >= until)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void stop()
    {
        if (m_go >= 0)
            close(m_go);
        m_go = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    // The exe link changes early in an exec, before the kernel reports the exec to its
    // listeners; a copy of sleep that has reached its sleep is past all of it.
    void wait_for_program(std::filesystem::path const& program)
    {
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(exe_link_of(m_pid) == program.string() && asleep()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(exe_link_of(m_pid), program.string());
        EXPECT_TRUE(asleep()) << "the program did not reach its sleep";
    }

    // Whether the child waits in one of the calls sleep is made of.
    bool asleep() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/syscall");
        long call = -1;
        in >> call;
        return in && (call == SYS_clock_nanosleep || call == SYS_nanosleep);
    }

    pid_t m_pid { -1 };
    int m_go { -1 };
    int m_error { 0 };
};

// A child running `program` already.
inline Child run_program(std::filesystem::path const& program)
{
    Child child = Child::exec_on_demand(program);
    if (child.pid() > 0)
        child.exec_now(program);
    return child;
}

// Ends `old` and starts `program` under its id, once the kernel's start stamp has moved past
// `old_start_time` so the two processes differ in nothing but their identity. See at_pid for
// when it does not start.
inline Child reuse_id(Child& old, std::uint64_t old_start_time, std::filesystem::path const& program)
{
    wait_past_start_time(old_start_time);
    pid_t const id = old.pid();
    old.stop();
    return Child::at_pid(id, program);
}

}
