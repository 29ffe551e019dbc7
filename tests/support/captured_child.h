#pragma once

// Running a program, the built dorv-guard above all, as a child process with its standard output
// and error in files (Linux).

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dorv::test {

namespace fs = std::filesystem;

inline fs::path guard_binary() { return fs::path(DORV_BIN_DIR) / "dorv-guard"; }

// Our environment with `changes` laid over it and the variables named in `unset` left out, as
// the "NAME=value" texts a child is given.
inline std::vector<std::string> child_environment(std::map<std::string, std::string> const& changes,
    std::vector<std::string> const& unset = {})
{
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string const text(*entry);
        if (auto const eq = text.find('='); eq != std::string::npos)
            all[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (auto const& name : unset)
        all.erase(name);
    for (auto const& [name, value] : changes)
        all[name] = value;
    std::vector<std::string> texts;
    for (auto const& [name, value] : all)
        texts.push_back(name + "=" + value);
    return texts;
}

// The null-ended array of pointers that exec and posix_spawn take; it points into `texts`.
inline std::vector<char*> exec_array(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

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
        std::vector<std::string> env_texts = child_environment(env, unset);
        std::vector<std::string> arg_texts { program.string() };
        arg_texts.insert(arg_texts.end(), args.begin(), args.end());
        std::vector<char*> envp = exec_array(env_texts);
        std::vector<char*> argv = exec_array(arg_texts);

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
