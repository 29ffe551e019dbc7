// Detached threads on Windows: making one costs milliseconds under wine, and the guard starts
// one per connection, so a thread whose work has returned takes the next work, and ends once
// none comes for a while.

#include "platform/thread.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace dorv::win32_test {
namespace {

// A stack size nothing else in this program asks for, so only this test's threads are reused.
constexpr std::size_t k_stack = 3 * 1024 * 1024 + 4096;

// Signals `event` when the last copy of the work holding it is destroyed: the thread is then
// done with that work.
std::shared_ptr<void> signal_when_dropped(HANDLE event)
{
    return std::shared_ptr<void>(nullptr, [event](void*) { SetEvent(event); });
}

TEST(Win32Thread, AThreadWhoseWorkEndedRunsTheNextAndEndsOnceNoneComes)
{
    constexpr int k_works = 20;
    DWORD const self = GetCurrentProcessId();
    std::size_t const resting = thread_count(self);
    HANDLE const release = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Works that wait for the test, each on a thread of its own.
    std::vector<HANDLE> dropped;
    for (int i = 0; i < k_works; ++i) {
        dropped.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(platform::start_detached_thread(k_stack, [release, guard = signal_when_dropped(dropped.back())] {
            WaitForSingleObject(release, INFINITE);
        }));
    }
    std::size_t const busy = thread_count(self);
    EXPECT_GE(busy, resting + k_works);
    SetEvent(release);
    for (HANDLE event : dropped)
        ASSERT_EQ(WaitForSingleObject(event, 45000), WAIT_OBJECT_0) << "a work never ended";

    // As many works again: they run on the threads that wait for work, not on new ones.
    std::vector<HANDLE> ran;
    for (int i = 0; i < k_works; ++i) {
        ran.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(platform::start_detached_thread(k_stack, [event = ran.back()] { SetEvent(event); }));
    }
    for (HANDLE event : ran)
        ASSERT_EQ(WaitForSingleObject(event, 45000), WAIT_OBJECT_0) << "a work handed over never ran";
    EXPECT_LT(thread_count(self), busy + k_works / 2) << "new threads made while others waited for work";

    // With no more work, the waiting threads end (wine may have started a thread of its own
    // meanwhile).
    EXPECT_TRUE(wait_until([&] { return thread_count(self) < resting + k_works / 2; }, 60s))
        << thread_count(self) << " threads, " << resting << " before";

    for (HANDLE event : dropped)
        CloseHandle(event);
    for (HANDLE event : ran)
        CloseHandle(event);
    CloseHandle(release);
}

}
}
