#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dorv::app {

// Threads for blocking jobs (a guard exchange may wait 30 s on one receive). A job never waits
// for a busy worker: when none is idle a new thread starts, up to `max_threads`; past that,
// jobs queue. Workers that stay idle for `idle_exit` end.
//
// The destructor lets queued and running jobs finish and joins every worker. The app keeps
// its pool for the life of the process and ends with _Exit, so it never waits on that.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 64, std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    // Throws std::system_error when no thread can be started to run the job.
    void post(std::function<void()> job);

private:
    void run_worker();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_finished; // workers that left on idle, to be joined
    std::size_t m_idle { 0 };
    std::size_t m_live { 0 };
    std::size_t m_max_threads;
    std::chrono::milliseconds m_idle_exit;
    bool m_stopping { false };
};

}
