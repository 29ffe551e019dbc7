// Threads with a chosen stack, on Linux and (through tests/win32) on Windows: each system is
// asked what it reserved for the thread.

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// What the thread that runs this call looks like from inside.
struct ThreadSeen {
    // Stack size the system reports for the thread, in bytes; on Linux it stays 0 if the
    // attributes cannot be read, so the size checks then fail.
    std::size_t stack { 0 };
    bool other_thread { false };
};

#ifdef _WIN32
using ThreadId = DWORD;
ThreadId this_thread() { return ::GetCurrentThreadId(); }

// Windows reports the stack as a low and a high limit, and their difference is the size reserved
// for the thread.
ThreadSeen look_at_this_thread(ThreadId caller)
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    return { static_cast<std::size_t>(high - low), ::GetCurrentThreadId() != caller };
}
#else
using ThreadId = pthread_t;
ThreadId this_thread() { return ::pthread_self(); }

// pthread_getattr_np reports the attributes of the running thread, including the stack it actually
// got, not only what was requested.
ThreadSeen look_at_this_thread(ThreadId caller)
{
    ThreadSeen seen;
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &seen.stack);
        ::pthread_attr_destroy(&attributes);
    }
    // pthread_t values must be compared with pthread_equal, not with ==.
    seen.other_thread = !::pthread_equal(caller, ::pthread_self());
    return seen;
}
#endif

// The checks use greater-or-equal because the system may reserve more than was asked for.
constexpr std::size_t k_sizes[] = { 64 * 1024, 2 * 1024 * 1024, 8 * 1024 * 1024 };

TEST(Thread, RunOnNewThreadRunsTheWorkOnTheChosenStackAndWaitsForIt)
{
    for (std::size_t const size : k_sizes) {
        ThreadSeen seen;
        bool done = false;
        ThreadId const caller = this_thread();
        // The lambda captures locals by reference and done is read right after the call, so
        // run_on_new_thread must have joined the thread before it returns.
        Status const ran = platform::run_on_new_thread(size, [&] {
            seen = look_at_this_thread(caller);
            done = true;
        });
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_TRUE(done) << size; // returned only after the work
        EXPECT_TRUE(seen.other_thread) << size;
        EXPECT_GE(seen.stack, size);
    }
}

TEST(Thread, ADetachedThreadRunsOnTheChosenStackWhileTheStarterGoesOn)
{
    for (std::size_t const size : k_sizes) {
        std::promise<void> go;
        std::promise<ThreadSeen> seen;
        auto answer = seen.get_future();
        ThreadId const caller = this_thread();
        // The shared future is copied into the lambda, so the new thread holds its own handle to
        // go's state.
        Status const started = platform::start_detached_thread(size, [&, wait = go.get_future().share()] {
            wait.wait(); // the starter is back before the work goes on
            seen.set_value(look_at_this_thread(caller));
        });
        ASSERT_TRUE(started) << started.error();
        go.set_value();
        // The wait is bounded, so a thread that never runs fails the test instead of hanging it.
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        ThreadSeen const got = answer.get();
        EXPECT_TRUE(got.other_thread) << size;
        EXPECT_GE(got.stack, size);
    }
}

TEST(Thread, AStackNoSystemCanGiveIsAFailureWithTheSystemsTextAndNothingRuns)
{
    bool ran = false;
    // Half the address space is far more than a system can reserve as a stack, so both calls must
    // fail before running the work.
    std::size_t const impossible = SIZE_MAX / 2;
    Status const joined = platform::run_on_new_thread(impossible, [&] { ran = true; });
    ASSERT_FALSE(joined);
    // The failure text must carry the system's error code in the form " (os error N)".
    EXPECT_NE(joined.error().find(" (os error "), std::string::npos) << joined.error();
    Status const detached = platform::start_detached_thread(impossible, [&] { ran = true; });
    ASSERT_FALSE(detached);
    EXPECT_NE(detached.error().find(" (os error "), std::string::npos) << detached.error();
    EXPECT_FALSE(ran);
}

}
}
