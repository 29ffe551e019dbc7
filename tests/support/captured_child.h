#pragma once

// Helpers of the service tests: a stub systemctl, a notification socket standing in for
// systemd's, and running the built dorv-guard.

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dorv::test {

namespace fs = std::filesystem;

// A systemctl that answers `show` with the content of `show` and `is-system-running` with the
// content of `state`, then logs the call's arguments as one line to `log` (so a logged call
// has read its answer already), and exits with the
// number in `exit-<first argument>` when that file is there (0 otherwise).
class StubSystemctl {
public:
    explicit StubSystemctl(fs::path folder)
        : m_folder(std::move(folder))
    {
        fs::create_directories(m_folder);
        write_text(path(), "#!/bin/sh\n"
                           "d='" + m_folder.string() + "'\n"
                           "case \"$1\" in\n"
                           "  show) cat \"$d/show\" 2>/dev/null ;;\n"
                           "  is-system-running) cat \"$d/state\" 2>/dev/null ;;\n"
                           "esac\n"
                           "echo \"$*\" >> \"$d/log\"\n"
                           "if [ -f \"$d/exit-$1\" ]; then exit \"$(cat \"$d/exit-$1\")\"; fi\n"
                           "exit 0\n");
        fs::permissions(path(), fs::perms::owner_all);
        set_state("running");
    }
    fs::path path() const { return m_folder / "systemctl"; }
    std::vector<std::string> calls() const { return read_lines(m_folder / "log"); }
    void set_show(std::string const& text) { write_text(m_folder / "show", text); }
    void set_state(std::string const& text) { write_text(m_folder / "state", text + "\n"); }
    void set_exit(std::string const& command, int code) { write_text(m_folder / ("exit-" + command), std::to_string(code)); }

private:
    fs::path m_folder;
};

// A datagram socket that receives what sd_notify sends.
class NotifySocket {
public:
    explicit NotifySocket(fs::path path)
        : m_path(std::move(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind of the notify socket failed");
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    NotifySocket(NotifySocket const&) = delete;
    NotifySocket& operator=(NotifySocket const&) = delete;

    fs::path const& path() const { return m_path; }

    // The next message, or nothing after `timeout`. A receive with a time-out fails with EINTR
    // whenever this thread is woken for a signal, even one that is then ignored: a child of the
    // code under test that ends while posix_spawn has every signal blocked on the spawning
    // thread has its SIGCHLD handed to this thread instead. That is no message yet: it waits on
    // for the rest of the time.
    std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            timeval tv {};
            tv.tv_sec = static_cast<long>(left.count() / 1000000);
            tv.tv_usec = static_cast<long>(left.count() % 1000000);
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buffer[4096];
            ssize_t const n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n >= 0)
                return std::string(buffer, static_cast<std::size_t>(n));
            if (errno != EINTR)
                return std::nullopt;
        }
    }

private:
    fs::path m_path;
    int m_fd { -1 };
};

inline fs::path guard_binary() { return fs::path(DORV_BIN_DIR) / "dorv-guard"; }

// A child process with its standard output and error in files.
class CapturedChild {
public:
    // Runs `program` with `args`; `env` is added to (and overrides) our environment; variables
    // named in `unset` are left out. Standard input is /dev/null.
    CapturedChild(fs::path const& program, std::vector<std::string> const& args, std::map<std::string, std::string> const& env,
        fs::path const& output_folder, std::vector<std::string> const& unset = {})
        : m_out(output_folder / "stdout")
        , m_err(output_folder / "stderr")
    {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos)
                all[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (auto const& name : unset)
            all.erase(name);
        for (auto const& [k, v] : env)
            all[k] = v;
        std::vector<std::string> env_strings;
        for (auto const& [k, v] : all)
            env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv_strings { program.string() };
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    ~CapturedChild()
    {
        if (!m_exit) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    CapturedChild(CapturedChild const&) = delete;
    CapturedChild& operator=(CapturedChild const&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit code (128 + signal when killed), waiting at most `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        if (m_exit)
            return m_exit;
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t const got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_exit;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string out() const { return read_text(m_out); }
    std::string err() const { return read_text(m_err); }

    // Waits (bounded) until standard output holds `text`.
    bool wait_for_output(std::string const& text, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out().find(text) != std::string::npos)
                return true;
            if (wait(std::chrono::milliseconds(0)))
                return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid { -1 };
    std::optional<int> m_exit;
};

struct RunResult {
    int code { -1 };
    std::string out;
    std::string err;
};

// Runs the built dorv-guard to its end.
inline RunResult run_guard(std::vector<std::string> const& args, std::map<std::string, std::string> const& env,
    fs::path const& output_folder)
{
    CapturedChild child(guard_binary(), args, env, output_folder);
    auto code = child.wait();
    EXPECT_TRUE(code.has_value()) << "dorv-guard did not end";
    return { code.value_or(-1), child.out(), child.err() };
}

}
