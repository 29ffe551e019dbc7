#include "platform/thread.h"

#include "platform/os_error.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <process.h>

namespace dorv::platform {

namespace {

unsigned __stdcall run_work(void* raw)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
    (*work)();
    return 0;
}

// A thread that runs and then deletes `*work`, or a failure, `*work` deleted here. Through the
// C runtime, which sets up its own per-thread state for threads it starts. The size is
// the stack's reservation, as a main thread's is; pages are committed as it grows.
Result<HANDLE> start(std::size_t stack_bytes, std::function<void()>* work)
{
    std::unique_ptr<std::function<void()>> owned(work);
    if (stack_bytes > UINT_MAX)
        return Result<HANDLE>::failure(os_error_text(ERROR_INVALID_PARAMETER));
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
    auto thread = start(stack_bytes, new std::function<void()>(std::move(work)));
    if (!thread)
        return Status::failure(thread.error());
    ::CloseHandle(*thread);
    return {};
}

Status run_on_new_thread(std::size_t stack_bytes, std::function<void()> const& work)
{
    auto thread = start(stack_bytes, new std::function<void()>([&work] { work(); }));
    if (!thread)
        return Status::failure(thread.error());
    ::WaitForSingleObject(*thread, INFINITE);
    ::CloseHandle(*thread);
    return {};
}

}
