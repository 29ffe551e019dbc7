#pragma once

// A folder laid out as /proc, for the process table's and the successor search's tests: each
// process is a folder named by its id holding a stat file and an exe link (a symbolic link to
// its program's path, which need not exist); one whose main thread ended holds its other
// thread's link under task/. The table reads it as it reads /proc, and may pin its processes as
// it pins the system's (a descriptor that polls readable once the process has ended).
//
//   FakeProc proc;
//   proc.run(500, "/games/game.exe", 100);   // started at clock tick 100, parent 1
//   proc.exec(500, "/bin/other");            // runs another program now
//   proc.end(500);                           // gone
//
// A process may also hold the files a Windows program under wine is named by: its arguments,
// its environment and its maps (write_file). Each program started lays out its memory at a
// place of its own, as the kernel's stat shows it: an exec moves it.

#include "tests/support/files.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace dorv::test {

class FakeProc {
public:
    FakeProc()
        : m_dir("fake-proc")
    {
    }
    ~FakeProc()
    {
        for (auto const& [pid, fd] : m_pins)
            close(fd);
    }
    FakeProc(FakeProc const&) = delete;
    FakeProc& operator=(FakeProc const&) = delete;

    std::string path() const { return m_dir.path().string(); }

    // Process `pid` runs `program` from clock tick `start_time` on.
    void run(std::uint32_t pid, std::string const& program, std::uint64_t start_time, std::uint32_t parent = 1)
    {
        Process& p = m_processes[pid];
        p = Process { program, base_name(program), start_time, parent };
        p.layout = ++m_layouts;
        std::filesystem::create_directories(folder(pid));
        link_exe(folder(pid) / "exe", program);
        write_stat(pid);
    }

    // The process runs another program (its command name follows, as an exec's does).
    void exec(std::uint32_t pid, std::string const& program)
    {
        Process& p = m_processes.at(pid);
        p.program = program;
        p.comm = base_name(program);
        p.layout = ++m_layouts;
        link_exe(folder(pid) / "exe", program);
        write_stat(pid);
    }

    // A file of the process's folder ("cmdline", "environ", "maps"), as the kernel would show it.
    void write_file(std::uint32_t pid, std::string const& name, std::string const& text) const
    {
        write_text(folder(pid) / name, text);
    }

    // The process uses its memory: the page faults it took grow, as its stat shows them.
    void touch(std::uint32_t pid)
    {
        ++m_processes.at(pid).faults;
        write_stat(pid);
    }

    // The process renames itself: only its command name changes.
    void rename(std::uint32_t pid, std::string const& comm)
    {
        m_processes.at(pid).comm = comm.substr(0, 15);
        write_stat(pid);
    }

    // The process ends and is reaped: its folder goes.
    void end(std::uint32_t pid)
    {
        ended(pid);
        std::filesystem::remove_all(folder(pid));
        m_processes.erase(pid);
    }

    // The process ends; a zombie until reaped.
    void zombie(std::uint32_t pid)
    {
        ended(pid);
        Process& p = m_processes.at(pid);
        p.state = 'Z';
        p.threads = 1;
        std::filesystem::remove(folder(pid) / "exe");
        write_stat(pid);
    }

    // Its main thread ends while thread `task` runs the program on.
    void leader_ends(std::uint32_t pid, std::uint32_t task)
    {
        Process& p = m_processes.at(pid);
        p.state = 'Z';
        p.threads = 2;
        std::filesystem::remove(folder(pid) / "exe");
        std::filesystem::create_directories(folder(pid) / "task" / std::to_string(task));
        link_exe(folder(pid) / "task" / std::to_string(task) / "exe", p.program);
        write_stat(pid);
    }

    // The process ends and its id passes to a new process at once: the id's folder is a new one,
    // as /proc's is.
    void reuse(std::uint32_t pid, std::string const& program, std::uint64_t start_time, std::uint32_t parent = 1)
    {
        ended(pid);
        std::filesystem::rename(folder(pid), m_dir.path() / ("gone-" + std::to_string(++m_gone)));
        run(pid, program, start_time, parent);
    }

    // A descriptor that pins process `pid` as a pidfd does: it polls readable once the process
    // has ended (at once for a zombie); -1 when there is no such process. The caller closes it.
    int pin(std::uint32_t pid)
    {
        auto const found = m_processes.find(pid);
        int ends[2];
        if (found == m_processes.end() || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        // The read end hangs up once the write end, the process's side, is closed.
        if (found->second.state == 'Z')
            close(ends[1]);
        else
            m_pins.emplace(pid, ends[1]);
        return ends[0];
    }

    // How many pins of processes still running their taker holds open.
    int pins_held() const
    {
        int held = 0;
        for (auto const& [pid, fd] : m_pins) {
            pollfd side { fd, POLLOUT, 0 };
            held += poll(&side, 1, 0) == 1 && (side.revents & POLLERR) == 0 ? 1 : 0;
        }
        return held;
    }

private:
    struct Process {
        std::string program;
        std::string comm;
        std::uint64_t start_time { 0 };
        std::uint32_t parent { 1 };
        char state { 'S' };
        unsigned threads { 1 };
        std::uint64_t layout { 0 }; // where its program's memory lies, one number for all
        std::uint64_t faults { 0 };
    };

    static std::string base_name(std::string const& program)
    {
        return std::filesystem::path(program).filename().string().substr(0, 15);
    }

    std::filesystem::path folder(std::uint32_t pid) const { return m_dir.path() / std::to_string(pid); }

    // The process has ended: its pins poll readable.
    void ended(std::uint32_t pid)
    {
        auto const [from, to] = m_pins.equal_range(pid);
        for (auto it = from; it != to; ++it)
            close(it->second);
        m_pins.erase(from, to);
    }

    static void link_exe(std::filesystem::path const& link, std::string const& program)
    {
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_symlink(program, link);
    }

    // Fields 3 (state), 4 (parent), 10 (page faults), 20 (threads), 22 (start time) and those of
    // the memory's layout (26-28, 45-51; none for a zombie) are the ones read.
    void write_stat(std::uint32_t pid) const
    {
        Process const& p = m_processes.at(pid);
        std::string text = std::to_string(pid) + " (" + p.comm + ") " + p.state + " " + std::to_string(p.parent);
        for (int field = 5; field < 20; ++field)
            text += field == 10 ? " " + std::to_string(p.faults) : " 0";
        text += " " + std::to_string(p.threads) + " 0 " + std::to_string(p.start_time);
        std::uint64_t const layout = p.state == 'Z' ? 0 : p.layout;
        for (int field = 23; field <= 52; ++field) {
            bool const laid_out = (field >= 26 && field <= 28) || (field >= 45 && field <= 51);
            text += " " + std::to_string(laid_out ? layout * 4096 + static_cast<std::uint64_t>(field) : 0);
        }
        write_text(folder(pid) / "stat", text + "\n");
    }

    TempDir m_dir;
    std::map<std::uint32_t, Process> m_processes;
    std::multimap<std::uint32_t, int> m_pins; // the process's side of each pin taken
    unsigned m_gone { 0 };
    std::uint64_t m_layouts { 0 };
};

}
