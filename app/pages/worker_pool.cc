/*
 * Runs posted jobs on threads started on demand: post queues a job under m_mutex and either wakes
 * an idle worker or starts one, up to m_max_threads. Workers take jobs in order, count themselves
 * in m_idle while waiting, and on an idle time-out leave their id in m_finished for a later post
 * to join. The destructor's m_stopping lets workers drain the queue before they exit.
 */
#include "app/pages/worker_pool.h"

#include <algorithm>

namespace dorv::app {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : m_max_threads(std::max<std::size_t>(max_threads, 1))
    , m_idle_exit(idle_exit)
{
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void WorkerPool::post(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Reap threads that ended on idle so the vector does not grow over a long run.
    if (!m_finished.empty()) {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (std::find(m_finished.begin(), m_finished.end(), it->get_id()) != m_finished.end()) {
                it->join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        m_finished.clear();
    }
    // When there are at least as many idle workers as queued jobs (say 1 and 1), the new job is
    // covered, so one is woken instead of a thread being started.
    if (m_idle >= m_jobs.size() || m_live >= m_max_threads) {
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    ++m_live;
    try {
        m_threads.emplace_back([this] { run_worker(); });
    } catch (...) {
        --m_live;
        // Another worker will get to the job; with none, the caller learns it will never run.
        if (m_live == 0) {
            // The lock is still held, so the back job is the one just pushed.
            m_jobs.pop_back();
            throw;
        }
    }
}

void WorkerPool::run_worker()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            // Stopping ends a worker only once the queue is empty, so queued jobs still run.
            if (m_stopping)
                break;
            ++m_idle;
            bool const woke = m_wake.wait_for(lock, m_idle_exit, [this] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (!woke)
                break;
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --m_live;
    if (!m_stopping)
        m_finished.push_back(std::this_thread::get_id());
}

}
