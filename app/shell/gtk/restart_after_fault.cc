#include "app/shell/gtk/restart_after_fault.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dorv::app {

namespace {

// Handed from the watcher to its child through the environment.
constexpr char const* k_channel = "DORV_WATCH_FD";
constexpr char const* k_restarts = "DORV_RESTARTS";
constexpr char const* k_carried_seal = "DORV_CARRIED_SEAL";
constexpr char const* k_carried_place = "DORV_CARRIED_PLACE";

// Each line on the channel is one of these words, a space, and what it carries.
constexpr std::string_view k_seal_word = "seal";
constexpr std::string_view k_place_word = "place";

// A child that lived this long had started well: its end by a fault starts it again at once.
constexpr auto k_settled = std::chrono::seconds(60);
constexpr auto k_longest_wait = std::chrono::seconds(60);

volatile pid_t g_child = 0;
// A request to end that came while no child ran (between two): the watcher ends with it.
volatile sig_atomic_t g_asked_to_end = 0;

void pass_on(int signal)
{
    if (g_child > 0)
        ::kill(g_child, signal);
    else
        g_asked_to_end = signal;
}

constexpr int k_passed_on[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT };

// The signals by which a process ends when something went wrong inside it (WebKit's own end is
// a trap or an abort).
bool fault(int signal)
{
    switch (signal) {
    case SIGABRT:
    case SIGTRAP:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

// Ends the watcher by `signal`, as its own default action would.
[[noreturn]] void end_by(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

// Ends the watcher as its child ended (`status` as waitpid gives it).
[[noreturn]] void end_as(int status)
{
    if (WIFSIGNALED(status))
        end_by(WTERMSIG(status));
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// What the child tells over the channel: one line at a time, the latest of each word kept. A
// line too long or of no word known is passed over.
class ChannelReader {
public:
    void take(std::string_view bytes)
    {
        for (char const c : bytes) {
            if (c != '\n') {
                if (m_pending.size() < k_most_carried_line + k_place_word.size() + 1)
                    m_pending += c;
                else
                    m_overlong = true;
                continue;
            }
            if (!m_overlong)
                keep(m_pending);
            m_pending.clear();
            m_overlong = false;
        }
    }
    std::string const& seal() const { return m_seal; }
    std::string const& place() const { return m_place; }

private:
    std::string m_pending;
    bool m_overlong { false };
    std::string m_seal;
    std::string m_place;

    void keep(std::string_view line)
    {
        std::size_t const space = line.find(' ');
        if (space == std::string_view::npos)
            return;
        std::string_view const word = line.substr(0, space);
        std::string_view const carried = line.substr(space + 1);
        if (carried.size() >= k_most_carried_line)
            return;
        if (word == k_seal_word)
            m_seal = carried;
        else if (word == k_place_word)
            m_place = carried;
    }
};

std::vector<std::string> environment_without_ours()
{
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view const text = *entry;
        std::string_view const name = text.substr(0, text.find('='));
        if (name != k_channel && name != k_restarts && name != k_carried_seal && name != k_carried_place)
            out.emplace_back(text);
    }
    return out;
}

// Starts the app as a child that writes to `channel`; answers its id, or -1.
pid_t start_child(std::string const& self, char** argv, int channel, int restarts, ChannelReader const& told, sigset_t const& unblocked)
{
    std::vector<std::string> env = environment_without_ours();
    env.push_back(std::string(k_channel) + "=" + std::to_string(channel));
    if (restarts > 0) {
        env.push_back(std::string(k_restarts) + "=" + std::to_string(restarts));
        if (!told.seal().empty())
            env.push_back(std::string(k_carried_seal) + "=" + told.seal());
        if (!told.place().empty())
            env.push_back(std::string(k_carried_place) + "=" + told.place());
    }
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Started again after a fault: hidden, the main window is not the user's ask this time.
    std::string hidden = "--hidden";
    std::vector<char*> args;
    for (char** arg = argv; *arg != nullptr; ++arg)
        args.push_back(*arg);
    if (restarts > 0)
        args.push_back(hidden.data());
    args.push_back(nullptr);

    // The signals passed on stay blocked from before the fork until the caller knows the child
    // (see run_app_under_watch); the child takes them as a program does before it runs its own.
    pid_t const watcher = ::getpid();
    pid_t const child = ::fork();
    if (child != 0)
        return child;
    // Only calls safe after a fork from here. A request to end that came before the child
    // could act on it stays pending until here, and then ends it.
    for (int const signal : k_passed_on)
        ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != watcher)
        ::_exit(1);
    ::fcntl(channel, F_SETFD, 0);
    ::execve(self.c_str(), args.data(), envp.data());
    ::_exit(127);
}

}

void run_app_under_watch(char** argv)
{
    if (std::getenv(k_channel) != nullptr)
        return;
    std::error_code error;
    // By its own path, not /proc/self/exe, so that the process keeps its name.
    std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return;

    struct sigaction passing {};
    passing.sa_handler = pass_on;
    sigemptyset(&passing.sa_mask);
    for (int const signal : k_passed_on)
        ::sigaction(signal, &passing, nullptr);

    ChannelReader reader;
    int restarts = 0;
    int quick_faults = 0;
    for (;;) {
        if (g_asked_to_end != 0)
            end_by(static_cast<int>(g_asked_to_end));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            if (restarts == 0)
                return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        // The child finds its end of the channel above the standard three, even when this
        // process was started without them.
        if (ends[1] <= 2) {
            int const moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
            ::close(ends[1]);
            ends[1] = moved;
        }
        auto const started = std::chrono::steady_clock::now();
        // A request to end that comes while the child is being made waits until g_child names
        // it: the child would otherwise take the watcher's handler along and lose it, or the
        // watcher note it for a child it hasn't counted yet.
        sigset_t passed_on;
        sigset_t before;
        sigemptyset(&passed_on);
        for (int const signal : k_passed_on)
            sigaddset(&passed_on, signal);
        ::sigprocmask(SIG_BLOCK, &passed_on, &before);
        pid_t const child = start_child(self.string(), argv, ends[1], restarts, reader, before);
        if (child > 0)
            g_child = child;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::close(ends[1]);
        if (child < 0) {
            ::close(ends[0]);
            // Out of processes: the app itself can't start either. Try again in a while.
            if (restarts == 0)
                return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }

        // Asleep until the child tells something or has gone (every end of the channel shut).
        char buffer[4096];
        for (;;) {
            ssize_t const got = ::read(ends[0], buffer, sizeof buffer);
            if (got > 0)
                reader.take(std::string_view(buffer, static_cast<std::size_t>(got)));
            else if (got == 0 || errno != EINTR)
                break;
        }
        ::close(ends[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
        if (!WIFSIGNALED(status) || !fault(WTERMSIG(status)))
            end_as(status);

        quick_faults = std::chrono::steady_clock::now() - started < k_settled ? quick_faults + 1 : 1;
        // At once the first time; then twice as long each time it fails again soon.
        if (quick_faults > 1) {
            auto const wait = std::min<std::chrono::seconds>(std::chrono::seconds(1 << std::min(quick_faults - 2, 6)), k_longest_wait);
            std::this_thread::sleep_for(wait);
        }
        ++restarts;
    }
}

std::optional<WatchedStart> const& watched_start()
{
    static std::optional<WatchedStart> const start = [] {
        std::optional<WatchedStart> out;
        char const* channel = std::getenv(k_channel);
        if (channel == nullptr)
            return out;
        out.emplace();
        if (char const* restarts = std::getenv(k_restarts))
            out->restarts = std::atoi(restarts);
        if (char const* seal = std::getenv(k_carried_seal))
            out->seal_line = seal;
        if (char const* place = std::getenv(k_carried_place))
            out->place_line = place;
        int const fd = std::atoi(channel);
        if (fd > 2 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0)
            out->channel = fd;
        ::unsetenv(k_channel);
        ::unsetenv(k_restarts);
        ::unsetenv(k_carried_seal);
        ::unsetenv(k_carried_place);
        return out;
    }();
    return start;
}

namespace {

// The seal is told on the main thread and the place on the poller's: one line at a time.
std::mutex g_telling;

void tell_watcher(std::string_view word, std::string const& line)
{
    std::optional<WatchedStart> const& start = watched_start();
    if (!start || start->channel < 0 || line.size() >= k_most_carried_line || line.find('\n') != std::string::npos)
        return;
    int const fd = start->channel;
    std::string const text = std::string(word) + " " + line + "\n";
    std::lock_guard const one_at_a_time(g_telling);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += static_cast<std::size_t>(wrote);
    }
}

}

void tell_watcher_seal(std::string const& line) { tell_watcher(k_seal_word, line); }

void tell_watcher_place(std::string const& line) { tell_watcher(k_place_word, line); }

}
