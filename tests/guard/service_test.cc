// The service's main routine and control handler, driven through a fake service manager.

#include "guard/lock_in_force.h"
#include "guard/service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_service_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace dorv {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeServiceHost;

// Stands in for the 5-second wait on the stop channel: each step() lets one wait end, as if
// its time ran out, unless a stop message is waiting, which the wait then takes.
class SteppedWait {
public:
    // Checks that the service waits for k_lock_recheck_interval. It then counts the wait as begun
    // and wakes wait_for_wait before blocking for a step.
    bool wait(StopChannel& channel, std::chrono::milliseconds timeout)
    {
        EXPECT_EQ(timeout, std::chrono::milliseconds(k_lock_recheck_interval));
        std::unique_lock lock(m_mutex);
        ++m_waits_begun;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_steps > 0; });
        --m_steps;
        // The stop channel is checked only after a step is taken, so a stop sent while the service
        // waits is seen at the next step.
        return channel.try_receive();
    }

    void step()
    {
        std::lock_guard lock(m_mutex);
        // Steps add up. A step made before the service reaches its wait is kept and used when the
        // wait begins.
        ++m_steps;
        m_changed.notify_all();
    }

    // Waits (bounded) until the service has begun its n-th wait: everything before it is done.
    bool wait_for_wait(int n)
    {
        std::unique_lock lock(m_mutex);
        // Gives up after 10 seconds, so a stuck service fails the test instead of hanging it.
        return m_changed.wait_for(lock, 10s, [&] { return m_waits_begun >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Steps given but not yet used by a wait.
    int m_steps { 0 };
    // Number of waits the service has entered so far.
    int m_waits_begun { 0 };
};

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest()
    {
        // The guard reads time from the fake clock, so tests can move a lock's end time by
        // advancing it.
        m_guard->clock = &m_clock;
    }

    ~ServiceTest() override
    {
        // Only true if start_service ran and nothing has joined the thread yet.
        if (m_service.joinable()) {
            // A test that failed half-way: end the service so the thread can be joined.
            (void)m_host.send_control(service_control::shutdown);
            // Several steps are given in advance, so the service's wait ends and takes the
            // shutdown message even if it has not reached that wait yet.
            for (int i = 0; i < 4; ++i)
                m_wait.step();
            m_service.join();
        }
    }

    ServiceDeps deps()
    {
        ServiceDeps d;
        // Counts each start and returns the failure message when one is set; otherwise it returns
        // the fixture's guard.
        d.start_guard = [this]() -> Result<std::shared_ptr<Guard>> {
            ++m_starts;
            if (m_start_failure)
                return Result<std::shared_ptr<Guard>>::failure(*m_start_failure);
            return m_guard;
        };
        // Returns m_listen, which a test sets to a failure to stand for a failed bind.
        d.start_listeners = [this](std::shared_ptr<Guard> const& guard) {
            EXPECT_EQ(guard, m_guard);
            return m_listen;
        };
        // Uses the real lock check, so every decision comes from the guard's saved state and the
        // fake clock.
        d.lock_in_force = [](Guard& guard) { return lock_in_force(guard); };
        // Records whether stopping was already set and which level was saved at the moment of the
        // save.
        d.save_store = [this](Guard& guard) {
            ++m_saves;
            m_stopping_at_save = guard.stopping.load();
            m_level_saved = guard.engine.saved.level;
        };
        d.wait_for_stop = [this](StopChannel& channel, std::chrono::milliseconds timeout) { return m_wait.wait(channel, timeout); };
        return d;
    }

    void start_service()
    {
        // run_as_service blocks until the service ends, so it runs on its own thread; its exit
        // code lands in m_exit.
        m_service = std::thread([this] { m_exit = run_as_service(m_host, deps(), m_err); });
    }

    void set_engine(std::function<void(Saved&)> const& change)
    {
        // Taken under state_lock because the service reads the same state from its own thread.
        std::lock_guard lock(m_guard->state_lock);
        change(m_guard->engine.saved);
    }

    // Runs the service up to its first wait; its first report is then made.
    void run_to_first_wait()
    {
        start_service();
        ASSERT_TRUE(m_wait.wait_for_wait(1));
        ASSERT_EQ(m_host.reports().size(), 1u);
    }

    // Lets the service see the stop message it was sent and waits for it to finish.
    void finish()
    {
        // This step ends the current wait, which then takes the stop message and lets the service
        // shut down.
        m_wait.step();
        ASSERT_TRUE(m_host.wait_for_dispatcher_return());
        m_service.join();
    }

    FakeClock m_clock;
    std::shared_ptr<Guard> m_guard = std::make_shared<Guard>();
    FakeServiceHost m_host;
    SteppedWait m_wait;
    Status m_listen;
    std::optional<std::string> m_start_failure;
    std::atomic<int> m_starts { 0 };
    std::atomic<int> m_saves { 0 };
    std::atomic<bool> m_stopping_at_save { false };
    Level m_level_saved { Level::Gentle };
    std::ostringstream m_err;
    std::thread m_service;
    // Stays -1 until run_as_service returns.
    int m_exit { -1 };
};

TEST_F(ServiceTest, StopWithoutLockSavesAndReportsStoppedWithNoPendingState)
{
    run_to_first_wait();
    EXPECT_EQ(m_host.dispatcher_name(), "DorvGuard");
    EXPECT_EQ(m_host.handler_name(), "DorvGuard");
    EXPECT_EQ(m_host.reports()[0], running_report(false));
    EXPECT_EQ(m_host.reports()[0].controls_accepted, 5u);

    EXPECT_EQ(m_host.send_control(service_control::stop), k_no_error);
    finish();

    EXPECT_EQ(m_exit, 0);
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(m_saves, 1);
    // A save that finds stopping still false would mean the watch loop could run on during or
    // after it.
    EXPECT_TRUE(m_stopping_at_save) << "the watch loop must be told to stop before the save";
    EXPECT_TRUE(m_guard->stopping.load());
    ServiceStatus stopped;
    stopped.current_state = service_state::stopped;
    // The final report sets only current_state, so nothing is left pending.
    EXPECT_EQ(m_host.reports(), (std::vector<ServiceStatus> { running_report(false), stopped }));
    EXPECT_EQ(m_err.str(), "");
}

TEST_F(ServiceTest, LockThatStartsIsHonouredAtOnceAndReportedAtTheNextCheck)
{
    run_to_first_wait();
    EXPECT_EQ(m_host.reports()[0], running_report(false));

    // A timed lock starts between two checks: Stop is refused at once, before any report says so.
    set_engine([&](Saved& s) { s.lock_until = m_clock.now_ms() + 3600000; });
    // Stop is refused at once because the control handler checks the lock itself. The report count
    // staying at 1 shows no report has told the manager yet.
    EXPECT_EQ(m_host.send_control(service_control::stop), 120u);
    EXPECT_EQ(m_host.reports().size(), 1u);

    m_wait.step();
    ASSERT_TRUE(m_wait.wait_for_wait(2));
    ASSERT_EQ(m_host.reports().size(), 2u);
    EXPECT_EQ(m_host.reports()[1], running_report(true));
    // Once the lock is reported, controls_accepted drops from 5 to 4.
    EXPECT_EQ(m_host.reports()[1].controls_accepted, 4u);

    // Refused again; a check that finds nothing new reports nothing.
    EXPECT_EQ(m_host.send_control(service_control::stop), 120u);
    m_wait.step();
    ASSERT_TRUE(m_wait.wait_for_wait(3));
    // The third check finds the same state as the last report, so no new report is made.
    EXPECT_EQ(m_host.reports().size(), 2u);
    EXPECT_EQ(m_saves, 0);
    EXPECT_FALSE(m_guard->stopping.load());

    // Shut-down is always accepted.
    EXPECT_EQ(m_host.send_control(service_control::shutdown), k_no_error);
    finish();
    EXPECT_EQ(m_saves, 1);
    EXPECT_EQ(m_host.reports().back(), stopped_report(0));
    EXPECT_EQ(m_exit, 0);
}

TEST_F(ServiceTest, LockThatEndsAcceptsStopAgain)
{
    // The lock ends 1000 ms after the fake clock's now.
    set_engine([&](Saved& s) { s.lock_until = m_clock.now_ms() + 1000; });
    run_to_first_wait();
    EXPECT_EQ(m_host.reports()[0], running_report(true));
    EXPECT_EQ(m_host.send_control(service_control::stop), 120u);

    m_clock.advance(1000); // the lock's end time is reached
    m_wait.step();
    ASSERT_TRUE(m_wait.wait_for_wait(2));
    ASSERT_EQ(m_host.reports().size(), 2u);
    EXPECT_EQ(m_host.reports()[1], running_report(false));

    EXPECT_EQ(m_host.send_control(service_control::stop), k_no_error);
    finish();
    EXPECT_EQ(m_saves, 1);
    EXPECT_EQ(m_host.reports().back(), stopped_report(0));
}

TEST_F(ServiceTest, ShutdownWhileLevelIsLockedSavesAndStops)
{
    // Level::Locked alone counts as a lock in force, with no lock_until set.
    set_engine([](Saved& s) { s.level = Level::Locked; });
    run_to_first_wait();
    EXPECT_EQ(m_host.reports()[0], running_report(true));
    EXPECT_EQ(m_host.send_control(service_control::stop), 120u);
    EXPECT_EQ(m_host.send_control(service_control::shutdown), k_no_error);
    finish();
    EXPECT_EQ(m_saves, 1);
    EXPECT_EQ(m_level_saved, Level::Locked);
    EXPECT_EQ(m_host.reports(), (std::vector<ServiceStatus> { running_report(true), stopped_report(0) }));
}

TEST_F(ServiceTest, OtherControlsAreNotImplementedAndChangeNothing)
{
    run_to_first_wait();
    EXPECT_EQ(m_host.send_control(service_control::interrogate), k_no_error);
    // Every other known control, and the unknown numbers 128, 200 and 255, get the same refusal
    // code as a locked Stop.
    std::vector<std::uint32_t> const others { service_control::pause, service_control::continue_,
        service_control::param_change, service_control::netbind_add, service_control::netbind_remove,
        service_control::netbind_enable, service_control::netbind_disable, service_control::device_event,
        service_control::hardware_profile_change, service_control::power_event, service_control::session_change,
        service_control::pre_shutdown, service_control::time_change, service_control::trigger_event, 128, 200, 255 };
    for (auto control : others)
        EXPECT_EQ(m_host.send_control(control), 120u) << "control " << control;

    // None of them sent a stop message: the next check finds the service running on.
    m_wait.step();
    ASSERT_TRUE(m_wait.wait_for_wait(2));
    EXPECT_EQ(m_host.reports().size(), 1u);
    EXPECT_EQ(m_saves, 0);

    EXPECT_EQ(m_host.send_control(service_control::stop), k_no_error);
    finish();
}

TEST_F(ServiceTest, FailedBindReportsStoppedWithExitCodeOne)
{
    // The bind fails after the guard has started: the service reports stopped with exit code 1,
    // never reports running, and never saves.
    m_listen = Status::failure("Address already in use (os error 98)");
    start_service();
    ASSERT_TRUE(m_host.wait_for_dispatcher_return());
    m_service.join();
    EXPECT_EQ(m_host.reports(), (std::vector<ServiceStatus> { stopped_report(1) }));
    // The stopped report accepts no controls.
    EXPECT_EQ(m_host.reports()[0].controls_accepted, 0u);
    EXPECT_EQ(m_saves, 0);
    EXPECT_TRUE(m_host.handler_registered()) << "the handler is registered before the bind";
}

TEST_F(ServiceTest, ADataFolderHeldByAnotherGuardReportsStoppedWithExitCodeOne)
{
    // The guard-start failure is printed to the process's standard error, not to m_err, so it is
    // captured there with a line feed added.
    m_start_failure = "dorv-guard: can't lock the data folder C:\\ProgramData\\Dorv (in use). Is another Dorv Guard using it?";
    testing::internal::CaptureStderr();
    start_service();
    ASSERT_TRUE(m_host.wait_for_dispatcher_return());
    m_service.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), *m_start_failure + "\n");
    EXPECT_EQ(m_host.reports(), (std::vector<ServiceStatus> { stopped_report(1) }));
    EXPECT_EQ(m_saves, 0);
    EXPECT_TRUE(m_host.handler_registered()) << "the manager hears of the failure through the handler's status";
}

// Without a registered handler there is no way to report, so reports stay empty.
TEST_F(ServiceTest, FailedRegistrationReturnsWithoutAnyReport)
{
    m_host.fail_registration();
    start_service();
    ASSERT_TRUE(m_host.wait_for_dispatcher_return());
    m_service.join();
    EXPECT_TRUE(m_host.reports().empty());
    EXPECT_EQ(m_saves, 0);
}

TEST_F(ServiceTest, NotStartedByTheManagerPrintsWhyAndExitsOne)
{
    // The dispatcher failing means the process was not started by the service manager. The reason
    // is written to m_err, the exit code is 1, and the guard is never started.
    m_host.fail_dispatcher();
    start_service();
    m_service.join();
    EXPECT_EQ(m_exit, 1);
    EXPECT_EQ(m_err.str(), "dorv-guard: not started by Windows (IO error in winapi call). Use `dorv-guard run` to try it in a window.\n");
    EXPECT_EQ(m_starts, 0);
}

TEST(StopChannel, MessagesAreCountedAndSendingNeverWaits)
{
    StopChannel channel;
    EXPECT_FALSE(channel.try_receive());
    EXPECT_FALSE(channel.receive_for(0ms));
    // Two sends give exactly two receives and then none, so sends are counted rather than merged.
    channel.send();
    channel.send();
    EXPECT_TRUE(channel.receive_for(0ms));
    EXPECT_TRUE(channel.try_receive());
    EXPECT_FALSE(channel.try_receive());

    // A send from another thread wakes a receive_for that is already waiting.
    std::thread sender([&] { channel.send(); });
    EXPECT_TRUE(channel.receive_for(10s));
    sender.join();
}

}
}
