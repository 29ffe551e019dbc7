#pragma once

// What the Windows tests share: the built programs, temporary folders, child processes with
// their output captured, and a line client for the guard.

#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "tests/support/files.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::win32_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: only bounds a test that is already failing, on a loaded machine under wine.
inline constexpr auto k_patience = 45s;

// A program of this build's bin folder (the folder is a Linux path; wine shows it as Z:).
fs::path built_program(std::string_view name);

// True when the program runs under wine rather than Windows.
bool under_wine();

// A fresh folder below the temporary folder, removed with the object; `name`, when given, is
// the folder's own name (inside a fresh one), for tests of awkward paths.
class TempFolder : public test::TempDir {
public:
    explicit TempFolder(std::wstring_view name = {})
        : TempDir("test", fs::path(name))
    {
    }
};

inline std::string read_whole_file(fs::path const& path) { return test::read_text(path); }

// Copies the sleeper program to `folder`/`exe_name`, e.g. game.exe.
fs::path sleeper_as(fs::path const& folder, std::wstring_view exe_name);

// The 8.3 short path of `path`; empty where it has no other than itself (a name that is 8.3
// already, or a volume that makes no short names).
fs::path short_path(fs::path const& path);

// `name` with the case of every other letter turned, as a user may type a path.
std::wstring in_mixed_case(std::wstring name);

enum class Pipes { None, StdinStdout };

// A child process. Standard output (unless piped) and standard error go to files in a temporary
// folder. Killed with the object unless it has ended. `environment` is laid over ours; an empty
// value removes the variable.
class Child {
public:
    Child(fs::path const& program, std::vector<std::string> const& arguments,
        std::map<std::wstring, std::wstring> const& environment = {}, Pipes pipes = Pipes::None);
    ~Child();
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    std::uint32_t pid() const { return m_pid; }
    HANDLE handle() const { return m_process; }
    // The exit code, once it ended within `limit`.
    std::optional<std::uint32_t> wait(std::chrono::milliseconds limit = k_patience);
    bool running() const;
    void kill();
    std::string out() const;
    std::string err() const;
    // With Pipes::StdinStdout: C runtime descriptors of the test's ends.
    int to_child() const { return m_to_child; }
    int from_child() const { return m_from_child; }
    void close_input();

private:
    TempFolder m_files;
    HANDLE m_process { nullptr };
    std::uint32_t m_pid { 0 };
    int m_to_child { -1 };
    int m_from_child { -1 };
};

// One connection to the guard's request port.
class Connection {
public:
    explicit Connection(std::uint16_t port = 47913);
    bool connected() const { return m_socket.is_open(); }
    // Sends one line and reads the reply line without its line feed ("" when none came).
    std::string exchange(std::string_view line);
    void send(std::string_view bytes);
    std::optional<std::string> read_line();

private:
    platform::Socket m_socket;
    std::optional<platform::BufferedReader> m_reader;
};

// `dorv-guard.exe run` keeping its state in `program_data`\Dorv, as the service does.
std::unique_ptr<Child> start_guard_run(fs::path const& program_data);

// How many threads the process `pid` has now.
std::size_t thread_count(std::uint32_t pid);

// Waits until something listens on 127.0.0.1:`port`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = k_patience);

// Waits until `done` holds, looking again every 50 ms.
template<typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = k_patience)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(50);
    }
    return true;
}

}
