// The systemd backend's service side: the `service` mode of the built program talking to a
// stand-in for systemd's notification socket, and the host in this process.

#include "core/model/saved.h"
#include "platform/service_manager.h"
#include "platform/socket.h"
#include "tests/platform/linux/systemd_fixture.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace dorv::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// The service mode of the built program.

class ServiceModeTest : public SystemdTest {
protected:
    ServiceModeTest()
        : m_notify(m_dir / "notify.sock")
    {
    }

    std::map<std::string, std::string> service_env() const
    {
        auto e = env();
        e["NOTIFY_SOCKET"] = m_notify.path().string();
        return e;
    }

    NotifySocket m_notify;
};

// With no lock the service advertises both stop and shut-down, so a SIGTERM is taken as a stop and
// accepted; the state is saved, and the service's only systemctl call is is-system-running.
TEST_F(ServiceModeTest, StopWithoutLockSavesAndEnds)
{
    enter_private_network();
    // The service runs as a separate process of the built program, so the signal and the exit code
    // are the real ones and the notify socket sees its messages in order.
    CapturedChild service(guard_binary(), { "service" }, service_env(), m_dir / "output");
    EXPECT_EQ(m_notify.receive(), "READY=1\nSTATUS=Running; accepts: stop, shut-down");
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_EQ(m_notify.receive(), "STOPPING=1\nSTATUS=Stopped");
    EXPECT_EQ(service.wait(), 0) << service.err();
    EXPECT_TRUE(fs::exists(data() / "guard.json")) << "the state is saved on stop";
    EXPECT_EQ(m_stub.calls(), (std::vector<std::string> { "is-system-running" }));
}

// A Locked state advertises only shut-down, so the stub is put into "stopping" before the SIGTERM;
// the signal is then read as a shut-down, accepted, and the saved file keeps the level and the
// 123000 ms bank unchanged.
TEST_F(ServiceModeTest, ShutdownWhileLockedSavesAndEnds)
{
    enter_private_network();
    Saved locked;
    locked.level = Level::Locked;
    locked.bank.bank_ms = 123000;
    write_state(locked);
    fs::remove(data() / "guard.json.new");
    CapturedChild service(guard_binary(), { "service" }, service_env(), m_dir / "output");
    EXPECT_EQ(m_notify.receive(), "READY=1\nSTATUS=Running; accepts: shut-down");
    m_stub.set_state("stopping");
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_EQ(m_notify.receive(), "STOPPING=1\nSTATUS=Stopped");
    EXPECT_EQ(service.wait(), 0) << service.err();
    auto saved = read_saved(read_text(data() / "guard.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->level, Level::Locked);
    EXPECT_EQ(saved->bank.bank_ms, 123000u);
}

// With 47913 already bound on loopback inside the private network, the service never reports
// READY, only Stopped with exit code 1, which the unit's Restart=on-failure treats as a failure to
// restart from.
TEST_F(ServiceModeTest, TakenPortStopsWithExitCodeOneSoSystemdRestartsIt)
{
    enter_private_network();
    auto taken = listen_loopback(47913);
    ASSERT_TRUE(taken.ok()) << taken.error();
    CapturedChild service(guard_binary(), { "service" }, service_env(), m_dir / "output");
    EXPECT_EQ(m_notify.receive(), "STATUS=Stopped; exit code 1");
    EXPECT_EQ(service.wait(), 1);
    EXPECT_EQ(service.out(), "");
}

// Run without the notify socket variable and without entering a private network, the service mode
// refuses before writing any state: exit 1, the message on stderr, nothing on stdout and no
// guard.json.
TEST_F(ServiceModeTest, OutsideTheServiceManagerItSaysSoAndExitsOne)
{
    CapturedChild service(guard_binary(), { "service" }, env(), m_dir / "output", { "NOTIFY_SOCKET" });
    EXPECT_EQ(service.wait(), 1);
    EXPECT_EQ(service.err(), "dorv-guard: not started by Windows (IO error in winapi call). Use `dorv-guard run` to try it in a window.\n");
    EXPECT_EQ(service.out(), "");
    EXPECT_FALSE(fs::exists(data() / "guard.json"));
}

// ---------------------------------------------------------------------------------------------
// The systemd host in this process: SIGTERM to the dispatcher's thread becomes Stop or
// Shut-down, one at a time, and the dispatcher ends with the reported exit code.

class HostTest : public SystemdTest {
protected:
    // m_host is built by its default member initializer before this body runs, so the host can see
    // these variables only when run_dispatcher is called; the test at the end relies on that by
    // unsetting NOTIFY_SOCKET afterwards.
    HostTest()
        : m_notify(m_dir / "notify.sock")
    {
        ::setenv("NOTIFY_SOCKET", m_notify.path().c_str(), 1);
        ::setenv("DORV_SYSTEMCTL", m_stub.path().c_str(), 1);
    }
    // The host runs inside the test process, so the variables are removed again, or later tests
    // would inherit them.
    ~HostTest() override
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("DORV_SYSTEMCTL");
    }

    NotifySocket m_notify;
    std::unique_ptr<ServiceHost> m_host = make_system_service_host();
};

// The handler refuses every control but shut-down, so with the stub's default state the first
// SIGTERM is a refused stop, and only after the stub reports "stopping" does the second become an
// accepted shut-down; main then reports stopped with code 3, which run_dispatcher returns.
TEST_F(HostTest, TermBecomesStopOrShutdownAndTheReportedCodeIsTheExitCode)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> controls;
    bool stop_message = false;

    auto main = [&](std::vector<std::string>) {
        (void)m_host->register_control_handler("DorvGuard", [&](std::uint32_t control, std::uint32_t, void*) {
            std::lock_guard lock(mutex);
            controls.push_back(control);
            // Refuse the first (a lock is in force), accept the shut-down.
            if (control != service_control::shutdown)
                return k_error_call_not_implemented;
            stop_message = true;
            changed.notify_all();
            return k_no_error;
        });
        ServiceStatus running;
        running.current_state = service_state::running;
        running.controls_accepted = service_accept::shutdown;
        (void)m_host->set_status(running);
        // The predicate handles both spurious wakes and a notify that came before the wait began.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop_message; });
        ServiceStatus stopped;
        stopped.current_state = service_state::stopped;
        stopped.win32_exit_code = 3;
        // The mutex is released before reporting, so set_status never runs under the lock that the
        // handler takes.
        lock.unlock();
        (void)m_host->set_status(stopped);
    };

    // The id is written on the dispatcher thread and read on this one, so it is atomic.
    std::atomic<pthread_t> dispatcher_thread {};
    // It starts as a failure, so a dispatcher that never assigns it fails the check below.
    Result<int> result = Result<int>::failure("not run");
    std::thread dispatcher([&] {
        dispatcher_thread = ::pthread_self();
        result = m_host->run_dispatcher("DorvGuard", main);
    });

    // READY is sent only after main has run inside the dispatcher, so by now the thread id is
    // stored and the handler is registered before any signal is sent.
    EXPECT_EQ(m_notify.receive(), "READY=1\nSTATUS=Running; accepts: shut-down");
    ::pthread_kill(dispatcher_thread.load(), SIGTERM);
    // Wait until that SIGTERM was asked about and answered: the stub logs the question.
    for (int i = 0; i < 4000 && m_stub.calls().size() < 1; ++i)
        std::this_thread::sleep_for(5ms);
    // The loop above polls at most 4000 times every 5 ms, about 20 s, for the stub to log the
    // question.
    ASSERT_EQ(m_stub.calls().size(), 1u);
    // This is switched only after the first question was answered; switching earlier could let the
    // first SIGTERM be read as a shut-down.
    m_stub.set_state("stopping");
    ::pthread_kill(dispatcher_thread.load(), SIGTERM);

    EXPECT_EQ(m_notify.receive(), "STATUS=Stopped; exit code 3");
    dispatcher.join();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, 3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(controls, (std::vector<std::uint32_t> { service_control::stop, service_control::shutdown }));
}

// Main reports stopped and then blocks on the future, so run_dispatcher returns 0 while main still
// runs; the value is set before the reset, because the reset must wait for main to end.
TEST_F(HostTest, DestroyingTheHostWaitsForTheServiceMainToEnd)
{
    std::promise<void> dispatcher_returned;
    auto returned = dispatcher_returned.get_future().share();
    std::atomic<bool> main_ended { false };
    // Everything is captured by reference except the shared future, which is copied.
    auto main = [&, returned](std::vector<std::string>) {
        ServiceStatus stopped;
        stopped.current_state = service_state::stopped;
        (void)m_host->set_status(stopped);
        // Still running after the dispatcher has returned, as a main routine may be.
        returned.wait();
        main_ended = true;
    };
    auto result = m_host->run_dispatcher("DorvGuard", main);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, 0);
    EXPECT_FALSE(main_ended);
    dispatcher_returned.set_value();
    m_host.reset();
    EXPECT_TRUE(main_ended);
}

// The variable is removed after the host was built, yet run_dispatcher fails and never calls main.
TEST_F(HostTest, WithoutNotifySocketTheDispatcherFails)
{
    ::unsetenv("NOTIFY_SOCKET");
    auto result = m_host->run_dispatcher("DorvGuard", [](std::vector<std::string>) { ADD_FAILURE() << "main must not run"; });
    EXPECT_FALSE(result.ok());
}

}
}
