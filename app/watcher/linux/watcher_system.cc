#include "app/watcher/linux/watcher_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dorv::app {

namespace {

constexpr int k_asking_to_end[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT };

// The app's process while one runs, and the first request to end; written by the handler.
volatile sig_atomic_t g_app = 0;
volatile sig_atomic_t g_asked = 0;

void pass_on(int signal)
{
    int const saved = errno;
    if (g_app > 0)
        ::kill(static_cast<pid_t>(g_app), signal);
    if (g_asked == 0)
        g_asked = signal;
    errno = saved;
}

// Only to end a wait when the app's process ends.
void note_child(int) { }

std::vector<std::string> current_environment()
{
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        out.emplace_back(*entry);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> command(std::string const& program, std::vector<std::string> const& arguments)
{
    std::vector<std::string> out { program };
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

timespec timespec_of(std::chrono::nanoseconds span)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return { static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count()) };
}

}

LinuxWatcher::LinuxWatcher(std::string app_program)
    : m_program(std::move(app_program))
{
    sigset_t ours;
    sigemptyset(&ours);
    for (int const signal : k_asking_to_end)
        sigaddset(&ours, signal);
    sigaddset(&ours, SIGCHLD);
    // Blocked before the handlers are in, so none comes between.
    ::sigprocmask(SIG_BLOCK, &ours, &m_started_with);
    ::sigprocmask(SIG_SETMASK, nullptr, &m_holding);
    m_waiting = m_started_with;
    for (int const signal : k_asking_to_end)
        sigdelset(&m_waiting, signal);
    sigdelset(&m_waiting, SIGCHLD);

    struct sigaction passing {};
    passing.sa_handler = pass_on;
    sigfillset(&passing.sa_mask);
    for (int const signal : k_asking_to_end)
        ::sigaction(signal, &passing, nullptr);
    struct sigaction child {};
    child.sa_handler = note_child;
    child.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    ::sigaction(SIGCHLD, &child, nullptr);
}

void LinuxWatcher::give_back_signals() const
{
    for (int const signal : k_asking_to_end)
        ::signal(signal, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &m_started_with, nullptr);
}

bool LinuxWatcher::start_app(std::vector<std::string> const& arguments, WatchHandover handover)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // The app finds its end above the standard three, even when the watcher was started
    // without them.
    if (ends[1] <= 2) {
        int const moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
        ::close(ends[1]);
        ends[1] = moved;
        if (moved < 0) {
            ::close(ends[0]);
            return false;
        }
    }
    // The watcher drains the channel once the app has ended, and must not wait there for a
    // process that took the app's end along.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    handover.channel = ends[1];
    std::vector<std::string> env = handover_environment(current_environment(), handover);
    std::vector<std::string> args = command(m_program, arguments);
    std::vector<char*> const envp = pointers(env);
    std::vector<char*> const argv = pointers(args);

    pid_t const watcher = ::getpid();
    pid_t const child = ::fork();
    if (child == 0) {
        give_back_signals();
        // The app ends with its watcher, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != watcher)
            ::_exit(1);
        ::fcntl(ends[1], F_SETFD, 0);
        ::execve(m_program.c_str(), argv.data(), envp.data());
        std::fprintf(stderr, "dorv: can't run %s: %s\n", m_program.c_str(), std::strerror(errno));
        ::_exit(k_app_program_not_run);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return false;
    }
    // Signals are held here: the handler sees the new process from its first run on.
    g_app = child;
    m_app = child;
    m_channel = ends[0];
    return true;
}

void LinuxWatcher::read_channel(ChannelReader& told)
{
    char buffer[4096];
    for (;;) {
        ssize_t const got = ::read(m_channel, buffer, sizeof buffer);
        if (got > 0) {
            told.take(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            ::close(m_channel);
            m_channel = -1;
        }
        return;
    }
}

AppEnd LinuxWatcher::wait_for_app(ChannelReader& told)
{
    for (;;) {
        int status = 0;
        pid_t const done = ::waitpid(m_app, &status, WNOHANG);
        if (done == m_app || (done < 0 && errno == ECHILD)) {
            if (m_channel >= 0) {
                read_channel(told);
                if (m_channel >= 0)
                    ::close(m_channel);
                m_channel = -1;
            }
            g_app = 0;
            m_app = -1;
            if (done < 0)
                return AppEnd::exited(1);
            return WIFSIGNALED(status) ? AppEnd::signalled(WTERMSIG(status)) : AppEnd::exited(WEXITSTATUS(status));
        }
        // Asleep until the app tells something, ends (SIGCHLD) or a request comes; a SIGCHLD
        // that came since waitpid looked is pending and ends the wait at once.
        pollfd channel { m_channel, POLLIN, 0 };
        int const ready = ::ppoll(&channel, m_channel >= 0 ? 1 : 0, nullptr, &m_waiting);
        if (ready > 0 && channel.revents != 0)
            read_channel(told);
    }
}

void LinuxWatcher::sleep(std::chrono::milliseconds wait)
{
    auto const until = Clock::now() + wait;
    while (g_asked == 0) {
        auto const left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        timespec const span = timespec_of(left);
        ::ppoll(nullptr, 0, &span, &m_waiting);
    }
}

std::optional<int> LinuxWatcher::request_to_end()
{
    // Lets in what is pending, then holds again: the system delivers every pending signal
    // that was let in before the first call returns.
    ::sigprocmask(SIG_SETMASK, &m_waiting, nullptr);
    ::sigprocmask(SIG_SETMASK, &m_holding, nullptr);
    if (g_asked == 0)
        return std::nullopt;
    return static_cast<int>(g_asked);
}

void LinuxWatcher::run_app_here(std::vector<std::string> const& arguments)
{
    std::vector<std::string> env = without_handover(current_environment());
    std::vector<std::string> args = command(m_program, arguments);
    give_back_signals();
    ::execve(m_program.c_str(), pointers(args).data(), pointers(env).data());
    std::fprintf(stderr, "dorv: can't run %s: %s\n", m_program.c_str(), std::strerror(errno));
}

void end_watcher_as(AppEnd end)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (end.by == AppEnd::By::Exit)
        std::_Exit(end.code);
    int const signal = end.code;
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}
