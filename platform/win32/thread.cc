#include "platform/thread.h"

#include "platform/os_error.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <process.h>
#include <vector>

namespace dorv::platform {

namespace {

using Work = std::unique_ptr<std::function<void()>>;

// How long a detached thread whose work has returned waits for more.
constexpr auto k_park_time = std::chrono::seconds(5);

// Windows makes a thread slowly, and wine far more slowly (milliseconds each, most of it
// spent preparing the new thread's memory), while the guard starts one for every connection:
// a stream of short connections would keep its accept loop making threads while good clients
// wait in the backlog. So a detached thread whose work has returned waits a few seconds for
// the next work asking for the same stack size before it ends. The thread that waited least
// is given the work, so threads beyond what the load needs end on time.
class Parking {
public:
    // Gives `work` to a waiting thread of this stack size; false (and `work` kept) when none
    // waits.
    bool hand_over(std::size_t stack_bytes, Work& work)
    {
        std::lock_guard lock(m_mutex);
        auto& waiting = m_waiting[stack_bytes];
        if (waiting.empty())
            return false;
        Waiter* const newest = waiting.back();
        waiting.pop_back();
        newest->work = std::move(work);
        newest->given.notify_one();
        return true;
    }

    // The next work for a thread of this stack size, or none once it has waited long enough.
    Work next(std::size_t stack_bytes)
    {
        Waiter self;
        std::unique_lock lock(m_mutex);
        auto& waiting = m_waiting[stack_bytes];
        waiting.push_back(&self);
        if (!self.given.wait_for(lock, k_park_time, [&] { return self.work != nullptr; }))
            waiting.erase(std::find(waiting.begin(), waiting.end(), &self));
        return std::move(self.work);
    }

private:
    struct Waiter {
        Work work;
        std::condition_variable given;
    };

    std::mutex m_mutex;
    std::map<std::size_t, std::vector<Waiter*>> m_waiting; // by stack size, the newest last
};

// Never destroyed: parked threads may still wait on it while the process ends.
Parking& parking()
{
    static Parking* const lot = new Parking;
    return *lot;
}

struct Start {
    std::size_t stack_bytes;
    Work work;
    bool parks; // a detached thread; a joined one ends with its work
};

unsigned __stdcall run_work(void* raw)
{
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    Work work = std::move(start->work);
    while (work) {
        (*work)();
        // What the work holds (a connection, a reference to the guard) goes before the wait.
        work.reset();
        if (start->parks)
            work = parking().next(start->stack_bytes);
    }
    return 0;
}

// A thread that runs `work` (and, if it parks, later work), or a failure, `work` then deleted
// here. Through the C runtime, which sets up its own per-thread state for threads it starts.
// The size is the stack's reservation, as a main thread's is; pages are committed as it grows.
Result<HANDLE> start(std::size_t stack_bytes, Work work, bool parks)
{
    if (stack_bytes > UINT_MAX)
        return Result<HANDLE>::failure(os_error_text(ERROR_INVALID_PARAMETER));
    auto owned = std::make_unique<Start>(Start { stack_bytes, std::move(work), parks });
    std::uintptr_t const thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_work, owned.get(),
        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        return Result<HANDLE>::failure(OsStatus::from_errno().text());
    owned.release(); // the thread deletes it
    return reinterpret_cast<HANDLE>(thread);
}

}

Status start_detached_thread(std::size_t stack_bytes, std::function<void()> work)
{
    Work owned = std::make_unique<std::function<void()>>(std::move(work));
    if (parking().hand_over(stack_bytes, owned))
        return {};
    auto thread = start(stack_bytes, std::move(owned), true);
    if (!thread)
        return Status::failure(thread.error());
    ::CloseHandle(*thread);
    return {};
}

Status run_on_new_thread(std::size_t stack_bytes, std::function<void()> const& work)
{
    auto thread = start(stack_bytes, std::make_unique<std::function<void()>>([&work] { work(); }), false);
    if (!thread)
        return Status::failure(thread.error());
    ::WaitForSingleObject(*thread, INFINITE);
    ::CloseHandle(*thread);
    return {};
}

}
