#pragma once

// A real dorv-guard for end-to-end tests: the built program started as a child process with a
// data folder of its own, and the few client tools the tests talk to it with (request lines on
// 47913, HTTP on 47914, framed messages to a relay child).
//
// Start it after dorv::test::enter_private_network(): the child inherits the namespace, so the
// fixed ports are the test's own.

#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "tests/support/captured_child.h"
#include "tests/support/files.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dorv::live {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long any single wait of these tests may take before it counts as a failure. Generous:
// it only bounds a test that is already failing.
inline constexpr auto k_patience = 10s;

using test::read_text;
using test::TempDir;

inline fs::path guard_program() { return fs::path(DORV_BIN_DIR) / "dorv-guard"; }

enum class Pipes { None, StdinStdout };

// A child process of the test. Its standard error (and standard output, unless piped) go to
// files. Killed and reaped with the object unless it has ended already.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> const& args, std::map<std::string, std::string> const& env,
        fs::path const& output_prefix, Pipes pipes = Pipes::None)
        : m_out(output_prefix.string() + ".out")
        , m_err(output_prefix.string() + ".err")
    {
        std::vector<std::string> env_texts = test::child_environment(env);
        std::vector<std::string> argv_texts { guard_program().string() };
        argv_texts.insert(argv_texts.end(), args.begin(), args.end());
        std::vector<char*> envp = test::exec_array(env_texts);
        std::vector<char*> argv = test::exec_array(argv_texts);

        int in_pipe[2] = { -1, -1 };
        int out_pipe[2] = { -1, -1 };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipes == Pipes::StdinStdout) {
            if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
                throw std::runtime_error("pipe2 failed");
            posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const spawned = ::posix_spawn(&m_pid, argv_texts[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipes == Pipes::StdinStdout) {
            ::close(in_pipe[0]);
            ::close(out_pipe[1]);
            m_stdin = in_pipe[1];
            m_stdout = out_pipe[0];
        }
        if (spawned != 0)
            throw std::runtime_error("posix_spawn of dorv-guard failed");
    }

    ~ChildProcess()
    {
        close_stdin();
        if (m_stdout >= 0)
            ::close(m_stdout);
        kill();
    }
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    void kill()
    {
        if (m_exit)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exit = 128 + SIGKILL;
    }

    // The exit code (128 + signal when killed), or none when it is still running at `deadline`.
    std::optional<int> wait_until(Clock::time_point deadline)
    {
        while (!m_exit) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(2ms);
        }
        return m_exit;
    }
    bool running() { return !wait_until(Clock::now()).has_value(); }

    std::string out() const { return read_text(m_out); }
    std::string err() const { return read_text(m_err); }

    pid_t pid() const { return m_pid; }
    int stdin_fd() const { return m_stdin; }
    int stdout_fd() const { return m_stdout; }
    void close_stdin()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        m_stdin = -1;
    }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid { -1 };
    int m_stdin { -1 };
    int m_stdout { -1 };
    std::optional<int> m_exit;
};

// One client connection to a port of the guard. Reads give up after k_patience.
class Connection {
public:
    explicit Connection(std::uint16_t port = 47913, std::chrono::milliseconds connect_timeout = 2s)
    {
        auto connected = platform::connect_loopback(port, connect_timeout);
        if (!connected)
            throw std::runtime_error("connect to port " + std::to_string(port) + ": " + connected.error());
        m_socket = std::move(*connected);
        (void)m_socket.set_read_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(k_patience));
        m_reader.emplace(m_socket.fd());
    }

    void send(std::string_view bytes) { ASSERT_TRUE(m_socket.write_all(bytes).ok()); }
    void finish_sending() { ::shutdown(m_socket.fd(), SHUT_WR); }

    // The next line without its line feed; none when the guard closed (or reset) the
    // connection before a whole line came. A line that comes without a line feed is a failure.
    std::optional<std::string> line()
    {
        std::string text;
        auto const read = m_reader->read_line(text);
        if (read.status == platform::ReadStatus::TimedOut) {
            ADD_FAILURE() << "no answer within " << k_patience.count() << " s";
            return std::nullopt;
        }
        if (!read.ok())
            return std::nullopt;
        if (!text.ends_with('\n')) {
            ADD_FAILURE() << "line without its line feed: " << text;
            return std::nullopt;
        }
        text.pop_back();
        return text;
    }

    // Everything until the guard closes the connection (an HTTP response).
    std::string rest()
    {
        std::string all;
        while (m_reader->read_line(all).ok()) { }
        return all;
    }

    // One request line out, one reply line back.
    std::string exchange(std::string_view request)
    {
        send(std::string(request) + "\n");
        return line().value_or("<closed>");
    }

private:
    platform::Socket m_socket;
    std::optional<platform::BufferedReader> m_reader;
};

// One whole HTTP exchange with the extension endpoint: the response as it came.
inline std::string http_exchange(std::string_view request)
{
    Connection connection(47914);
    connection.send(request);
    return connection.rest();
}

// Counts the saves of guard.json in a folder: every save renames a finished temporary file
// over it, which shows as one "moved to" event.
class SaveCounter {
public:
    explicit SaveCounter(fs::path const& folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on " + folder.string() + " failed");
    }
    ~SaveCounter() { ::close(m_fd); }
    SaveCounter(SaveCounter const&) = delete;
    SaveCounter& operator=(SaveCounter const&) = delete;

    // The saves since the last call. A save made before a reply was sent is already counted
    // when the reply has arrived: the event is queued by the rename itself.
    int take()
    {
        int saves = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t const n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return saves;
            for (ssize_t at = 0; at < n;) {
                auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name) == "guard.json")
                    ++saves;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd { -1 };
};

// The extension origin every live guard accepts.
inline constexpr std::string_view k_test_origin = "chrome-extension://livetestextensionid";

// `dorv-guard run` on a temporary data folder, listening on 47913 and 47914 once constructed.
class LiveGuard {
public:
    LiveGuard()
    {
        // The folder exists from the start so its saves can be watched; the guard takes an
        // empty folder as a fresh state.
        fs::create_directories(data_dir());
        fs::permissions(data_dir(), fs::perms::owner_all);
        start();
    }

    fs::path data_dir() const { return m_dir.path() / "data"; }
    fs::path state_file() const { return data_dir() / "guard.json"; }
    fs::path const& scratch() const { return m_dir.path(); }
    std::map<std::string, std::string> env() const
    {
        return { { "DORV_DATA_DIR", data_dir().string() }, { "DORV_EXTENSION_ORIGINS", std::string(k_test_origin) } };
    }
    ChildProcess& process() { return *m_process; }

    // Kills the guard at once, as Ctrl+C would: no save on the way out.
    void stop() { m_process.reset(); }

    void start()
    {
        ++m_starts;
        m_process = std::make_unique<ChildProcess>(std::vector<std::string> { "run" }, env(),
            m_dir.path() / ("guard-" + std::to_string(m_starts)));
        auto const deadline = Clock::now() + k_patience;
        for (;;) {
            if (platform::connect_loopback(47913, 1s).ok() && platform::connect_loopback(47914, 1s).ok())
                break;
            if (!m_process->running())
                throw std::runtime_error("dorv-guard run ended: " + m_process->err());
            if (Clock::now() >= deadline)
                throw std::runtime_error("dorv-guard run does not listen");
            std::this_thread::sleep_for(2ms);
        }
    }

    // What every guard started so far wrote to standard error.
    std::string errors() const
    {
        std::string all;
        for (int i = 1; i <= m_starts; ++i)
            all += read_text(m_dir.path() / ("guard-" + std::to_string(i) + ".err"));
        return all;
    }

    void restart()
    {
        stop();
        start();
    }

    // Waits until the watch loop's first pass is visible: it puts the built-in browser rules
    // on the sealed list of a fresh state. Without this the first status races that pass.
    void wait_for_first_pass()
    {
        Connection connection;
        auto const deadline = Clock::now() + k_patience;
        while (connection.exchange(R"({"type":"status","since":0})").find(R"("sealed":[])") != std::string::npos) {
            if (Clock::now() >= deadline)
                throw std::runtime_error("the first watch-loop pass never showed");
            std::this_thread::sleep_for(2ms);
        }
    }

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_starts { 0 };
};

// Native-messaging framing: a 4-byte little-endian length, then the text.
inline std::string frame(std::string_view message)
{
    auto const n = static_cast<std::uint32_t>(message.size());
    std::string framed { static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
        static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF) };
    framed += message;
    return framed;
}

// Reads exactly `size` bytes from `fd`, or fewer when it ends or k_patience runs out.
inline std::string read_exactly(int fd, std::size_t size)
{
    std::string bytes;
    auto const deadline = Clock::now() + k_patience;
    while (bytes.size() < size) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd waiting { fd, POLLIN, 0 };
        if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[65536];
        ssize_t const n = ::read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// A relay child (`dorv-guard chrome-extension://…/`) with its message channel on pipes.
class Relay {
public:
    Relay(LiveGuard const& guard)
        : m_process({ std::string(k_test_origin) + "/" }, guard.env(), guard.scratch() / "relay", Pipes::StdinStdout)
    {
    }

    void send(std::string_view message) { send_raw(frame(message)); }
    void send_raw(std::string_view bytes) { ASSERT_TRUE(platform::write_all_fd(m_process.stdin_fd(), bytes).ok()); }

    // The next reply's text, checked against its length prefix; none when the relay ended or
    // did not answer in time.
    std::optional<std::string> reply()
    {
        std::string const head = read_exactly(m_process.stdout_fd(), 4);
        if (head.size() != 4)
            return std::nullopt;
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(head[static_cast<std::size_t>(i)]);
        std::string text = read_exactly(m_process.stdout_fd(), n);
        if (text.size() != n) {
            ADD_FAILURE() << "reply shorter than its length " << n << ": " << text;
            return std::nullopt;
        }
        return text;
    }

    std::string exchange(std::string_view message)
    {
        send(message);
        return reply().value_or("<no reply>");
    }

    ChildProcess& process() { return m_process; }

private:
    ChildProcess m_process;
};

// Every live test runs in a network namespace of its own with one guard started in it.
class LiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::enter_private_network();
        ASSERT_FALSE(HasFatalFailure());
        m_guard = std::make_unique<LiveGuard>();
    }

    void TearDown() override
    {
        // Nothing in these tests is a failure of the guard's own: it keeps quiet, but for the
        // lines a test has made it say on purpose.
        if (m_guard) {
            std::istringstream lines(m_guard->errors());
            std::string unexpected;
            for (std::string line; std::getline(lines, line);) {
                if (std::none_of(m_expected_lines.begin(), m_expected_lines.end(),
                        [&](std::string const& start) { return line.starts_with(start); }))
                    unexpected += line + "\n";
            }
            EXPECT_EQ(unexpected, "");
        }
    }

    LiveGuard& guard() { return *m_guard; }

    // Lines of the guard's standard error that begin with `start` are the test's doing.
    void expect_error_lines(std::string start) { m_expected_lines.push_back(std::move(start)); }

private:
    std::unique_ptr<LiveGuard> m_guard;
    std::vector<std::string> m_expected_lines;
};

// A status answer without the key that names the guard's run (when it started), which differs
// from start to start.
inline std::string without_run(std::string text)
{
    std::size_t const from = text.rfind(R"(,"startedAfterBootMs":)");
    std::size_t const to = text.rfind("}}");
    if (from != std::string::npos && to != std::string::npos && from < to)
        text.erase(from, to - from);
    return text;
}

}
