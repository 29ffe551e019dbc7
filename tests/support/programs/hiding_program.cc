// A program that hides from the guard the ways a determined user would, for the tests that
// must close it anyway. Copied under the names the tests seal, it runs as one of:
//
//   hiding_program hop fork|spawn|share|sibling INTERVAL_US   hands itself on to a new process
//       and ends, again and again: fork (a copy of itself), spawn (a new process sharing its
//       memory until it runs this program again, as vfork does), share (a forked copy that
//       shares its memory for good, clone(CLONE_VM)) or sibling (a forked copy whose parent is
//       its own parent, clone(CLONE_PARENT), that it outlives by a fraction of a millisecond);
//       INTERVAL_US 0 hops as fast as it can
//   hiding_program launch PROGRAM FOLDER INTERVAL_US   writes FOLDER/PID.launcher, then starts
//       PROGRAM as `PROGRAM child FOLDER` every INTERVAL_US, for ever
//   hiding_program child FOLDER     writes FOLDER/PID.up, lives 3 seconds, writes FOLDER/PID.done
//       and ends: a file .up without its .done is a child that was killed
//   hiding_program rename NAME      renames itself (the command name) and sleeps
//   hiding_program main-ends NAME   renames itself, then its main thread ends while another
//       thread sleeps on
//
// Standard output tells the test how far it got: "ready\n" once the program hides, and its end
// of file once every process of a chain has ended (each one holds it).

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>

extern char** environ;

namespace {

char const* g_kind = "";
char const* g_interval_text = "0";
long g_interval_us = 0;
bool g_told = false;

void tell_ready()
{
    if (!g_told) {
        g_told = true;
        (void)!write(1, "ready\n", 6);
    }
}

void pause_a_while()
{
    if (g_interval_us <= 0)
        return;
    timespec wait { g_interval_us / 1000000, (g_interval_us % 1000000) * 1000 };
    while (nanosleep(&wait, &wait) != 0) { }
}

// Busy for a fraction of a millisecond: a link that outlives the successor's start by that much.
void linger()
{
    timespec start {};
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do
        clock_gettime(CLOCK_MONOTONIC, &now);
    while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 300000L);
}

void touch(std::string const& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

void launch(char const* program, char const* folder, long interval_us)
{
    g_interval_us = interval_us;
    touch(std::string(folder) + "/" + std::to_string(getpid()) + ".launcher");
    for (;;) {
        char* argv[] = { const_cast<char*>(program), const_cast<char*>("child"), const_cast<char*>(folder), nullptr };
        pid_t child = 0;
        (void)posix_spawn(&child, program, nullptr, nullptr, argv, environ);
        tell_ready();
        pause_a_while();
    }
}

void live_as_child(std::string const& folder)
{
    std::string const me = folder + "/" + std::to_string(getpid());
    touch(me + ".up");
    timespec wait { 3, 0 };
    while (nanosleep(&wait, &wait) != 0) { }
    touch(me + ".done");
}

// Stacks for the copies that share memory: each copy runs on the one after its parent's.
// Enough that a parent has long ended before its stack comes round again.
constexpr int k_stacks = 64;
constexpr std::size_t k_stack_size = 64 * 1024;
alignas(16) char g_stacks[k_stacks][k_stack_size];
int g_next_stack = 0;

void hop_forever();

int run_shared_copy(void* parent)
{
    // Waits until the parent has ended (its memory is ours alone then).
    while (getppid() == static_cast<pid_t>(reinterpret_cast<long>(parent))) { }
    hop_forever();
    return 0;
}

void hop_once()
{
    pause_a_while();
    if (std::strcmp(g_kind, "fork") == 0) {
        if (fork() != 0)
            _exit(0);
    } else if (std::strcmp(g_kind, "sibling") == 0) {
        if (syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr) > 0) {
            linger();
            _exit(0);
        }
    } else if (std::strcmp(g_kind, "share") == 0) {
        char* stack = g_stacks[g_next_stack++ % k_stacks] + k_stack_size;
        long const me = getpid();
        if (clone(run_shared_copy, stack, CLONE_VM | SIGCHLD, reinterpret_cast<void*>(me)) != -1)
            syscall(SYS_exit_group, 0);
    } else {
        char* argv[] = { const_cast<char*>("hiding_program"), const_cast<char*>("hop"), const_cast<char*>("spawn"),
            const_cast<char*>(g_interval_text), const_cast<char*>("quiet"), nullptr };
        pid_t child = 0;
        // posix_spawn starts the child sharing our memory until it has run this program again.
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0)
            _exit(0);
    }
}

void hop_forever()
{
    for (;;)
        hop_once();
}

void* sleep_on(void*)
{
    for (;;)
        pause();
    return nullptr;
}

}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "hop") == 0) {
        g_kind = argv[2];
        g_interval_text = argv[3];
        g_interval_us = std::atol(argv[3]);
        if (argc < 5)
            tell_ready();
        hop_forever();
    }
    if (argc >= 5 && std::strcmp(argv[1], "launch") == 0)
        launch(argv[2], argv[3], std::atol(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "child") == 0) {
        live_as_child(argv[2]);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "rename") == 0) {
        prctl(PR_SET_NAME, argv[2]);
        tell_ready();
        for (;;)
            pause();
    }
    if (argc >= 3 && std::strcmp(argv[1], "main-ends") == 0) {
        prctl(PR_SET_NAME, argv[2]);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, sleep_on, nullptr) != 0)
            return 1;
        tell_ready();
        pthread_exit(nullptr);
    }
    return 2;
}
