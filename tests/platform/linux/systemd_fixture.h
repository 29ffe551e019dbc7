#pragma once

// What the tests of the systemd backend share: stand-ins for systemctl and for systemd's
// notification socket, and a fixture that runs the built dorv-guard against them with a unit
// folder and a data folder of its own.

#include "core/model/saved.h"
#include "tests/support/captured_child.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

// The lines of `output` that name `unit` by its path or its file name.
inline std::string lines_naming(std::string const& output, fs::path const& unit)
{
    std::string named;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(unit.string()) != std::string::npos || line.find(unit.filename().string()) != std::string::npos)
            named += line + "\n";
    }
    return named;
}

class SystemdTest : public ::testing::Test {
protected:
    SystemdTest()
        : m_stub(m_dir / "stub")
    {
        fs::create_directories(units());
        fs::create_directories(data());
        fs::create_directories(m_dir / "output");
    }

    fs::path units() const { return m_dir / "units"; }
    fs::path data() const { return m_dir / "data"; }
    fs::path unit_file() const { return units() / "DorvGuard.service"; }

    std::map<std::string, std::string> env() const
    {
        return { { "DORV_SYSTEMCTL", m_stub.path().string() }, { "DORV_SYSTEMD_UNIT_DIR", units().string() },
            { "DORV_DATA_DIR", data().string() } };
    }

    RunResult guard(std::vector<std::string> const& args) { return run_guard(args, env(), m_dir / "output"); }

    void write_state(Saved const& saved) { write_text(data() / "guard.json", write_saved(saved)); }

    // What systemd-analyze says about a unit file: the lines of its output (standard output
    // and error) that name the file. Other units installed on the machine get warnings of
    // their own, which are not ours to judge.
    std::string verify(fs::path const& unit)
    {
        CapturedChild child("/usr/bin/systemd-analyze", { "verify", unit.string() }, {}, m_dir / "output");
        auto code = child.wait(std::chrono::seconds(60));
        EXPECT_EQ(code, 0);
        return lines_naming(child.out() + child.err(), unit);
    }

    TempDir m_dir;
    StubSystemctl m_stub;
};

}
