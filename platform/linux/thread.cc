/*
 * Starts POSIX threads with a chosen stack size, each running a heap-held std::function. `start`
 * owns the function until pthread_create succeeds, then hands it to `run_work`, which deletes it
 * once the work returns. `start_detached_thread` moves the work in and lets the thread run on its
 * own; `run_on_new_thread` wraps a reference to the caller's work and waits for the thread to end.
 */
#include "platform/thread.h"

#include "platform/os_error.h"

#include <memory>
#include <pthread.h>

namespace dorv::platform {

namespace {

extern "C" void* run_work(void* raw)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
    (*work)();
    return nullptr;
}

// Starts a thread that runs and then deletes `*work`; on failure `*work` is deleted here.
Status start(std::size_t stack_bytes, std::function<void()>* work, pthread_t& thread, bool detached)
{
    std::unique_ptr<std::function<void()>> owned(work);
    pthread_attr_t attributes;
    if (int const code = ::pthread_attr_init(&attributes); code != 0)
        return Status::failure(os_error_text(code));
    // A size the system refuses fails here, and no thread is started.
    int code = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    if (code == 0 && detached)
        code = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (code == 0)
        code = ::pthread_create(&thread, &attributes, run_work, owned.get());
    ::pthread_attr_destroy(&attributes);
    if (code != 0)
        return Status::failure(os_error_text(code));
    // Released only after pthread_create succeeds; every earlier return deletes the work through
    // `owned`.
    owned.release(); // the thread deletes it
    return {};
}

}

Status start_detached_thread(std::size_t stack_bytes, std::function<void()> work)
{
    pthread_t thread;
    return start(stack_bytes, new std::function<void()>(std::move(work)), thread, true);
}

Status run_on_new_thread(std::size_t stack_bytes, std::function<void()> const& work)
{
    pthread_t thread;
    // The lambda captures `work` by reference: the join below keeps the caller's function alive
    // for the thread's whole run.
    Status started = start(stack_bytes, new std::function<void()>([&work] { work(); }), thread, false);
    if (started)
        ::pthread_join(thread, nullptr);
    return started;
}

}
