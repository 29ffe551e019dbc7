#pragma once

// The programs that hide from the guard (tests/support/programs/hiding_program.cc), started
// for the Linux tests: chains that hand themselves on to new processes, programs that rename
// themselves, run from a folder too deep for their exe link, or end their main thread.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dorv::test {

inline std::filesystem::path hiding_program() { return std::filesystem::path(DORV_BIN_DIR) / "hiding_program"; }

// The hop kinds of a chain, and the intervals the tests hop at (0: as fast as it can).
inline std::vector<std::string> const k_hop_kinds = { "fork", "spawn", "share" };
inline std::vector<long> const k_hop_intervals_us = { 20000, 2000, 0 };

// A folder more than `depth` bytes below `base`, made of 200-byte names, opened: a program
// started from it has an exe link too long for the kernel to hand back. Removed when dropped.
class DeepFolder {
public:
    DeepFolder(std::filesystem::path const& base, std::size_t depth)
    {
        m_base = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_path = base.string();
        m_fd = dup(m_base);
        std::string const step(200, 'd');
        while (m_depth <= depth && m_fd >= 0) {
            if (mkdirat(m_fd, step.c_str(), 0700) != 0 && errno != EEXIST)
                break;
            int next = openat(m_fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(m_fd);
            m_fd = next;
            ++m_steps;
            m_depth += step.size() + 1;
            m_path += "/" + step;
        }
        EXPECT_GT(m_depth, depth) << "could not make the deep folder";
    }
    ~DeepFolder()
    {
        if (m_fd >= 0)
            close(m_fd);
        // Removed by handle: no path reaches that deep.
        if (m_base >= 0 && m_steps > 0)
            remove_tree_at(m_base, std::string(200, 'd'));
        if (m_base >= 0)
            close(m_base);
    }
    DeepFolder(DeepFolder const&) = delete;
    DeepFolder& operator=(DeepFolder const&) = delete;

    int fd() const { return m_fd; }
    // Its path, longer than any path the kernel hands back.
    std::string const& path() const { return m_path; }

    // Copies `program` into the folder as `name`.
    void copy_in(std::filesystem::path const& program, std::string const& name) const
    {
        int in = open(program.c_str(), O_RDONLY | O_CLOEXEC);
        int out = openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        char buffer[65536];
        for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
            ASSERT_EQ(write(out, buffer, static_cast<std::size_t>(n)), n);
        close(in);
        close(out);
    }

private:
    static void remove_tree_at(int parent, std::string const& name)
    {
        int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return;
        std::vector<std::pair<std::string, bool>> entries;
        if (DIR* dir = fdopendir(dup(fd))) {
            while (dirent* d = readdir(dir)) {
                std::string entry = d->d_name;
                if (entry != "." && entry != "..")
                    entries.emplace_back(entry, d->d_type == DT_DIR);
            }
            closedir(dir);
        }
        for (auto const& [entry, is_dir] : entries) {
            if (is_dir)
                remove_tree_at(fd, entry);
            else
                unlinkat(fd, entry.c_str(), 0);
        }
        close(fd);
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    int m_base { -1 };
    int m_fd { -1 };
    int m_steps { 0 };
    std::size_t m_depth { 0 };
    std::string m_path;
};

// A hiding program started through a keeper: a child of the test that adopts every process of
// the program (a subreaper) and reaps them, and ends once none is left. So the program has
// ended, chain and all, exactly when the keeper has; and dropping this ends whatever is left
// (the program's processes share the keeper's process group, which a kill reaches whole).
class HidingProgram {
public:
    // Runs `program` (a copy of hiding_program) with `args`; from the folder `folder_fd` when
    // given, where `program` is then the file's name in it.
    HidingProgram(std::filesystem::path const& program, std::vector<std::string> const& args, int folder_fd = -1)
    {
        std::vector<std::string> texts { program.filename().string() };
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        char* envp[] = { nullptr };
        std::string const path = program.string();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        m_keeper = fork();
        if (m_keeper == 0) {
            // Only async-signal-safe calls from here on.
            setpgid(0, 0);
            prctl(PR_SET_CHILD_SUBREAPER, 1);
            pid_t first = fork();
            if (first == 0) {
                dup2(out[1], 1);
                if (folder_fd >= 0)
                    syscall(SYS_execveat, folder_fd, path.c_str(), argv.data(), envp, 0);
                else
                    execve(path.c_str(), argv.data(), envp);
                _exit(127);
            }
            close(out[0]);
            close(out[1]);
            while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) { }
            _exit(0);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~HidingProgram() { end(); }
    HidingProgram(HidingProgram const&) = delete;
    HidingProgram& operator=(HidingProgram const&) = delete;

    // Waits (bounded) until the program says it hides.
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::string said;
        auto const until = std::chrono::steady_clock::now() + limit;
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p { m_out, POLLIN, 0 };
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[64];
            ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        return said == "ready\n";
    }

    // Waits (bounded) until every process of the program has ended.
    bool ended_within(std::chrono::milliseconds limit)
    {
        auto const until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (m_keeper <= 0)
                return true;
            if (waitpid(m_keeper, nullptr, WNOHANG) == m_keeper) {
                m_keeper = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The program's first process (the keeper's child), or -1 once it is gone.
    pid_t keeper() const { return m_keeper; }

    // Kills every process of the program and returns once each has ended: the keeper dies
    // with them and can't reap them, so without the wait a test could look at the system while
    // a killed process is still on its way out.
    void end()
    {
        if (m_keeper > 0) {
            pid_t const group = m_keeper;
            kill(-group, SIGKILL);
            waitpid(group, nullptr, 0);
            m_keeper = -1;
            auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (group_has_living(group) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }

private:
    // Whether a process of group `group` has not ended yet (a zombie has).
    static bool group_has_living(pid_t group)
    {
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::string const name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            int fd = open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buffer[512];
            ssize_t n = read(fd, buffer, sizeof buffer - 1);
            close(fd);
            if (n <= 0)
                continue;
            std::string_view const stat(buffer, static_cast<std::size_t>(n));
            auto const close_paren = stat.rfind(')');
            if (close_paren == std::string_view::npos)
                continue;
            // After the name: state, parent id, process group.
            char state = 0;
            int parent = 0, process_group = 0;
            std::string const rest(stat.substr(close_paren + 1));
            if (std::sscanf(rest.c_str(), " %c %d %d", &state, &parent, &process_group) != 3)
                continue;
            if (process_group == group && state != 'Z' && state != 'X')
                return true;
        }
        return false;
    }

    pid_t m_keeper { -1 };
    int m_out { -1 };
};

}
