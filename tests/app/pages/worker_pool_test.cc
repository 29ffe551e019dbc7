/*
 * Tests a pool that runs posted jobs on a capped number of threads. The first test holds each job
 * on one shared condition variable to count how many run at once. The second posts one job at a
 * time with a short idle time, so workers may leave between rounds.
 */
#include "app/pages/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, JobsBeyondTheCapWaitTheirTurnAndAllRun)
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, peak = 0, done = 0;
    bool released = false;
    {
        // A cap of 2 with 6 jobs posted: each job blocks until released, so two run and four wait,
        // and peak records the most seen at once.
        WorkerPool pool(2);
        for (int i = 0; i < 6; ++i) {
            pool.post([&] {
                std::unique_lock lock(mutex);
                peak = std::max(peak, ++running);
                changed.notify_all();
                changed.wait_for(lock, 30s, [&] { return released; });
                --running;
                ++done;
                changed.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        // Releasing only after running reaches 2 proves the cap was filled; after the release all
        // six finish, at most two at a time.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return running == 2; }));
        released = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return done == 6; }));
    }
    // Checked after the inner block, so the pool has been destroyed by then.
    EXPECT_EQ(peak, 2);
}

TEST(WorkerPool, IdleWorkersLeaveAndNewJobsStillRun)
{
    // The second argument is a short idle time, and each round's job must still run whether or not
    // a worker has left since the last one.
    WorkerPool pool(4, 1ms);
    for (int round = 0; round < 3; ++round) {
        std::mutex mutex;
        std::condition_variable ran;
        bool finished = false;
        pool.post([&] {
            std::lock_guard lock(mutex);
            finished = true;
            ran.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ran.wait_for(lock, 30s, [&] { return finished; })) << "round " << round;
        // By the next round the worker has most likely left on idle, and is joined then.
    }
}

}
}
