/*
 * Runs a program by its path through posix_spawn and waits for it, with its input from /dev/null
 * and, when captured, its standard output collected through a pipe until end of file or the
 * timeout. The child starts with no blocked signals and with default SIGPIPE and SIGTERM handling.
 * A captured child still writing at the deadline is killed, then reaped; the result carries the
 * output and the exit code, -1 when the child did not exit normally.
 */
#include "platform/linux/run_program.h"

#include "platform/os_error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dorv::platform {

using namespace std::chrono_literals;

namespace {

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}

Result<ProgramRun> run_program(std::vector<std::string> const& argv, Output output, std::chrono::milliseconds timeout)
{
    bool const capture = output == Output::Captured;
    int pipe_fds[2] { -1, -1 };
    // Close-on-exec keeps the read end out of the child; the write end reaches it only through the
    // dup2 onto its output.
    if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return Result<ProgramRun>::failure("pipe: " + OsStatus::from_errno().text());

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // The service blocks SIGTERM for its signalfd and the guard ignores SIGPIPE; neither may
    // leak into the child.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int const spawn_error = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must be closed, or the read below never sees end of file,
    // even after the child has exited.
    close_fd(pipe_fds[1]);
    if (spawn_error != 0) {
        close_fd(pipe_fds[0]);
        return Result<ProgramRun>::failure("cannot run " + argv[0] + ": " + os_error_text(spawn_error));
    }

    ProgramRun run;
    bool timed_out = false;
    // Without capture the timeout is not applied: waitpid below blocks until the child ends.
    if (capture) {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                timed_out = true;
                break;
            }
            pollfd p { pipe_fds[0], POLLIN, 0 };
            int const n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A poll error other than EINTR ends reading without counting as a timeout.
                timed_out = n == 0;
                break;
            }
            char buffer[4096];
            ssize_t const got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            run.out.append(buffer, static_cast<std::size_t>(got));
        }
        close_fd(pipe_fds[0]);
        // Killed before the wait, so that waitpid does not block on a child past its deadline.
        if (timed_out)
            ::kill(pid, SIGKILL);
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Result<ProgramRun>::failure("waitpid: " + OsStatus::from_errno().text());
    }
    if (timed_out)
        return Result<ProgramRun>::failure(argv[0] + " did not answer in time");
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}
