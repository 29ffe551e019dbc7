// A program that hides from the guard the ways a determined user would, for the tests that
// must close it anyway. Copied under the names the tests seal, it runs as one of:
//
//   hiding_program hop fork|spawn|share INTERVAL_US   hands itself on to a new process and ends,
//       again and again: fork (a copy of itself), spawn (a new process sharing its memory until
//       it runs this program again, as vfork does) or share (a forked copy that shares its
//       memory for good, clone(CLONE_VM)); INTERVAL_US 0 hops as fast as it can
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
