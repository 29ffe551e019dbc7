#pragma once

// Small helpers shared by the platform and store tests: a private temporary folder and a
// child process started from a copy of a system program under a chosen name.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dorv::test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dorv-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A program name of this test process's own: "game" gives "game-4242.exe". Tests that run a
// real guard run beside these, and a guard closes every process on the machine that its rules
// name (the live tests seal "game.exe"), so a copy under a common name could be closed under us.
inline std::string own_program_name(std::string const& stem) { return stem + "-" + std::to_string(::getpid()) + ".exe"; }

// A running copy of /bin/sleep named `name` in `folder`; killed and reaped when dropped.
class Sleeper {
public:
    Sleeper(std::filesystem::path const& folder, std::string const& name)
        : m_path(folder / name)
    {
        std::filesystem::copy_file("/bin/sleep", m_path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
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

}
