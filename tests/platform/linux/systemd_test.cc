// The systemd backend: the unit that `install` writes, install and uninstall against a stub
// systemctl, and the `service` mode talking to a stand-in for systemd's notification socket.

#include "core/model/saved.h"
#include "platform/socket.h"
#include "platform/service_manager.h"
#include "tests/support/captured_child.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <pthread.h>

namespace dorv::test {
namespace {

// The lines of `output` that name `unit` by its path or its file name.
std::string lines_naming(std::string const& output, fs::path const& unit)
{
    // Collects each matching line with its newline put back, so output that never names the unit
    // gives the empty string that the tests compare against. A line naming both the path and the
    // file name is kept once, since the two searches are joined by or.
    std::string named;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The file name alone is enough. With a unit at some folder/units/DorvGuard.service, a
        // line such as "DorvGuard.service: warning" is kept even though it lacks the folder.
        if (line.find(unit.string()) != std::string::npos || line.find(unit.filename().string()) != std::string::npos)
            named += line + "\n";
    }
    return named;
}

using namespace platform;
using namespace std::chrono_literals;

// Each test gets a fresh temporary folder holding the stub systemctl, the unit folder, the data
// folder and an output folder, so tests share no files. m_dir is declared before m_stub, and
// members are built in declaration order, so the initialiser can use m_dir.
class SystemdTest : public ::testing::Test {
protected:
    SystemdTest()
        : m_stub(m_dir / "stub")
    {
        // These folders must exist before the guard runs: install writes into units() and
        // write_state writes into data(). Only the test that points DORV_SYSTEMD_UNIT_DIR
        // elsewhere sees a missing unit folder.
        fs::create_directories(units());
        fs::create_directories(data());
        fs::create_directories(m_dir / "output");
    }

    fs::path units() const { return m_dir / "units"; }
    fs::path data() const { return m_dir / "data"; }
    fs::path unit_file() const { return units() / "DorvGuard.service"; }

    // The three variables point the guard at the stub instead of the real systemctl, and at this
    // test's folders instead of the system ones. Tests that need a variation copy this map and
    // change one entry.
    std::map<std::string, std::string> env() const
    {
        return { { "DORV_SYSTEMCTL", m_stub.path().string() }, { "DORV_SYSTEMD_UNIT_DIR", units().string() },
            { "DORV_DATA_DIR", data().string() } };
    }

    // Runs the built program with the fixture's environment. RunResult carries its exit code and
    // both output streams, which the tests compare in full.
    RunResult guard(std::vector<std::string> const& args) { return run_guard(args, env(), m_dir / "output"); }

    // Stands in for state that a running guard saved earlier, in the file the service mode later
    // reads and writes.
    void write_state(Saved const& saved) { write_text(data() / "guard.json", write_saved(saved)); }

    // What systemd-analyze says about a unit file: the lines of its output (standard output
    // and error) that name the file. Other units installed on the machine get warnings of
    // their own, which are not ours to judge.
    std::string verify(fs::path const& unit)
    {
        // Runs with an empty environment map, unlike the guard runs. A non-zero exit is only
        // recorded as a failure and the named lines are still returned, so the test's message
        // shows them.
        CapturedChild child("/usr/bin/systemd-analyze", { "verify", unit.string() }, {}, m_dir / "output");
        auto code = child.wait(60s);
        EXPECT_EQ(code, 0);
        return lines_naming(child.out() + child.err(), unit);
    }

    TempDir m_dir;
    StubSystemctl m_stub;
};

// Builds the exact unit text that install must write, so any change to a directive shows up as a
// mismatch. exec_start is spliced in as given, which lets the quoting test pass an already escaped
// path.
std::string expected_unit(std::string const& exec_start)
{
    return "# Dorv Guard\n"
           "[Unit]\n"
           "Description=Keeps Dorv's sealed apps sealed and counts your work apps toward the bank.\n"
           "StartLimitIntervalSec=0\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" + exec_start + "\n"
           "Restart=on-failure\n"
           "RestartSec=2000ms\n"
           "KillMode=process\n"
           "TimeoutStopSec=10s\n"
           "SendSIGKILL=no\n"
           "LimitNOFILE=16384\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// The stub's log gives the order of calls: enable first, three daemon-reloads, then start. verify
// then checks the written file and must report no line naming it.
TEST_F(SystemdTest, InstallWritesAUnitThatVerifiesCleanlyThenEnablesAndStartsIt)
{
    auto run = guard({ "install" });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Dorv Guard is installed and running. Data: " + data().string() + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_text(unit_file()), expected_unit(guard_binary().string() + " service"));
    // Masking with perms::all drops the set-id and sticky bits, so exactly 0644 is checked.
    EXPECT_EQ(fs::status(unit_file()).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(m_stub.calls(), (std::vector<std::string> { "enable DorvGuard.service", "daemon-reload", "daemon-reload",
                                  "daemon-reload", "start DorvGuard.service" }));
    EXPECT_EQ(verify(unit_file()), "");
    EXPECT_FALSE(fs::exists(data() / "guard.json")) << "install creates nothing in the data folder";
}

TEST_F(SystemdTest, InstallFromAnAwkwardFolderQuotesTheProgramForSystemd)
{
    // Spaces need quotes; % and $ mean specifiers and variables to systemd.
    fs::path const folder = m_dir / "my progs 100%$HOME";
    fs::create_directories(folder);
    fs::copy_file(guard_binary(), folder / "dorv-guard");
    // Runs a copy placed in the awkward folder, so the path written to ExecStart is that copy's
    // rather than guard_binary(). The arguments after install leave the unit exactly as
    // expected_unit builds it.
    CapturedChild child(folder / "dorv-guard", { "install", "ignored", "--update" }, env(), m_dir / "output");
    ASSERT_EQ(child.wait(), 0) << child.err();
    // The % is doubled because systemd reads a single % as a specifier; the $ stays as it is
    // inside the quotes.
    std::string const exec = "\"" + m_dir.path().string() + "/my progs 100%%$HOME/dorv-guard\" service";
    EXPECT_EQ(read_text(unit_file()), expected_unit(exec));
    EXPECT_EQ(verify(unit_file()), "");
}

// An existing unit file is neither overwritten nor followed by any systemctl call, so this failure
// leaves the folder and the service manager as they were.
TEST_F(SystemdTest, InstallOverAnExistingServiceFailsAndLeavesItAlone)
{
    write_text(unit_file(), "[Unit]\nDescription=old\n");
    auto run = guard({ "install" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't install (IO error in winapi call). Run this as administrator.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_text(unit_file()), "[Unit]\nDescription=old\n");
    EXPECT_TRUE(m_stub.calls().empty());
}

TEST_F(SystemdTest, InstallWhoseStartFailsKeepsTheServiceRegistered)
{
    // Only `start` is made to fail. The unit file stays and start is the last call, so a failed
    // start does not undo the enable before it.
    m_stub.set_exit("start", 1);
    auto run = guard({ "install" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't install (IO error in winapi call). Run this as administrator.\n");
    EXPECT_TRUE(fs::exists(unit_file()));
    EXPECT_EQ(m_stub.calls().back(), "start DorvGuard.service");
}

// With the unit folder missing, install fails before it runs systemctl at all.
TEST_F(SystemdTest, InstallWithoutAUnitFolderFails)
{
    auto e = env();
    e["DORV_SYSTEMD_UNIT_DIR"] = (m_dir / "missing").string();
    auto run = run_guard({ "install" }, e, m_dir / "output");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't install (IO error in winapi call). Run this as administrator.\n");
    EXPECT_TRUE(m_stub.calls().empty());
}

TEST_F(SystemdTest, UninstallOfAStoppedService)
{
    write_text(unit_file(), "unit");
    // The stub's answer holds the four properties uninstall asks for. With the service inactive no
    // stop is sent, and the calls are show, disable and daemon-reload in that order.
    m_stub.set_show("ActiveState=inactive\nSubState=dead\nMainPID=0\nStatusText=\n");
    auto run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Dorv Guard is removed.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(unit_file()));
    EXPECT_EQ(m_stub.calls(), (std::vector<std::string> { "show --property=ActiveState,SubState,MainPID,StatusText DorvGuard.service",
                                  "disable DorvGuard.service", "daemon-reload" }));
}

TEST_F(SystemdTest, UninstallStopsARunningGuardThatAcceptsStop)
{
    write_text(unit_file(), "unit");
    // A real sleeping process stands in for the guard so that MainPID names a live process. Its
    // status accepts stop, so uninstall asks systemd to stop it without blocking. The stub does
    // nothing with that call, which leaves the sleeper alive at the end.
    CapturedChild sleeper("/bin/sleep", { "600" }, {}, m_dir / "output");
    m_stub.set_show("ActiveState=active\nSubState=running\nMainPID=" + std::to_string(sleeper.pid())
        + "\nStatusText=Running; accepts: stop, shut-down\n");
    auto run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 0) << run.err;
    auto calls = m_stub.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "stop --no-block DorvGuard.service"), calls.end());
    EXPECT_EQ(calls.back(), "daemon-reload");
    EXPECT_FALSE(fs::exists(unit_file()));
    EXPECT_FALSE(sleeper.wait(0ms).has_value()) << "a guard that stops is not killed";
}

// Here the saved level is locked and the status accepts only shut-down. With --update, uninstall
// still goes ahead: it sends no stop and kills the main process instead, which shows as an exit
// status of 128 plus SIGKILL.
TEST_F(SystemdTest, UninstallWithUpdateKillsAGuardThatAcceptsOnlyShutdown)
{
    write_text(unit_file(), "unit");
    Saved locked;
    locked.level = Level::Locked;
    write_state(locked);
    CapturedChild stand_in("/bin/sleep", { "600" }, {}, m_dir / "output");
    m_stub.set_show("ActiveState=active\nSubState=running\nMainPID=" + std::to_string(stand_in.pid())
        + "\nStatusText=Running; accepts: shut-down\n");
    auto run = guard({ "uninstall", "x", "--update" });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Dorv Guard is removed.\n");
    EXPECT_EQ(stand_in.wait(10s), 128 + SIGKILL);
    for (auto const& call : m_stub.calls())
        EXPECT_EQ(call.rfind("stop", 0), std::string::npos) << "a stop the guard does not accept is not sent";
    EXPECT_FALSE(fs::exists(unit_file()));
}

// Both spellings are refused with exit code 2. Nothing is called, the unit stays, the state file
// is unchanged, and the data folder still holds just that one file, so the refusal leaves no other
// file behind.
TEST_F(SystemdTest, UninstallWhileLockedIsRefusedAndTouchesNothing)
{
    write_text(unit_file(), "unit");
    Saved locked;
    locked.level = Level::Locked;
    write_state(locked);
    std::string const state_before = read_text(data() / "guard.json");
    for (auto const& args : std::vector<std::vector<std::string>> { { "uninstall" }, { "uninstall", "--Update" } }) {
        auto run = guard(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "dorv-guard: Dorv is locked. It can be uninstalled once the lock ends, or after choosing an easier level in Dorv.\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(m_stub.calls().empty());
    EXPECT_EQ(read_text(unit_file()), "unit");
    EXPECT_EQ(read_text(data() / "guard.json"), state_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

// Two failures. With no unit file, removal fails as an IO error. With an ActiveState the guard
// does not know, it fails with a status error and keeps the unit file.
TEST_F(SystemdTest, UninstallFailures)
{
    auto run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't remove it (IO error in winapi call). Run this as administrator.\n");

    write_text(unit_file(), "unit");
    m_stub.set_show("ActiveState=somewhere-new\nSubState=x\nMainPID=0\n");
    run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't remove it (invalid service status value). Run this as administrator.\n");
    EXPECT_TRUE(fs::exists(unit_file()));
}

// ---------------------------------------------------------------------------------------------
// The service mode of the built program.

class ServiceModeTest : public SystemdTest {
protected:
    // The notify socket is bound in the test's own folder. Only service_env hands its path to the
    // child, so runs made through guard() are given none.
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

TEST_F(ServiceModeTest, StopWithoutLockSavesAndEnds)
{
    // The service binds a loopback port, as the taken-port test shows, so each service run first
    // enters a private network.
    enter_private_network();
    CapturedChild service(guard_binary(), { "service" }, service_env(), m_dir / "output");
    // READY carries the accepted controls: stop and shut-down when unlocked, and only shut-down
    // when locked.
    EXPECT_EQ(m_notify.receive(), "READY=1\nSTATUS=Running; accepts: stop, shut-down");
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_EQ(m_notify.receive(), "STOPPING=1\nSTATUS=Stopped");
    EXPECT_EQ(service.wait(), 0) << service.err();
    EXPECT_TRUE(fs::exists(data() / "guard.json")) << "the state is saved on stop";
    // is-system-running is the only call. The service asks it on SIGTERM to tell a stop from a
    // shut-down, and the stub's default answer, running, makes this SIGTERM a stop.
    EXPECT_EQ(m_stub.calls(), (std::vector<std::string> { "is-system-running" }));
}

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
    // With the state set to stopping, the same SIGTERM is taken as a shut-down, which the locked
    // guard accepts. The level and bank then survive the save.
    m_stub.set_state("stopping");
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_EQ(m_notify.receive(), "STOPPING=1\nSTATUS=Stopped");
    EXPECT_EQ(service.wait(), 0) << service.err();
    auto saved = read_saved(read_text(data() / "guard.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->level, Level::Locked);
    EXPECT_EQ(saved->bank.bank_ms, 123000u);
}

TEST_F(ServiceModeTest, TakenPortStopsWithExitCodeOneSoSystemdRestartsIt)
{
    enter_private_network();
    // A listener already on the port makes the service fail before READY. It reports the exit code
    // in STATUS and exits 1, which the unit's Restart=on-failure restarts.
    auto taken = listen_loopback(47913);
    ASSERT_TRUE(taken.ok()) << taken.error();
    CapturedChild service(guard_binary(), { "service" }, service_env(), m_dir / "output");
    EXPECT_EQ(m_notify.receive(), "STATUS=Stopped; exit code 1");
    EXPECT_EQ(service.wait(), 1);
    EXPECT_EQ(service.out(), "");
}

TEST_F(ServiceModeTest, OutsideTheServiceManagerItSaysSoAndExitsOne)
{
    // The extra list names NOTIFY_SOCKET, which this run must not inherit. The service then finds
    // no manager, prints its error, exits 1 and saves nothing.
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
    // The host runs inside this process, so the socket path and the stub are given through setenv
    // and taken away in the destructor. m_host is declared after m_notify and members are
    // destroyed in reverse order, so the host goes before the socket.
    HostTest()
        : m_notify(m_dir / "notify.sock")
    {
        ::setenv("NOTIFY_SOCKET", m_notify.path().c_str(), 1);
        ::setenv("DORV_SYSTEMCTL", m_stub.path().c_str(), 1);
    }
    ~HostTest() override
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("DORV_SYSTEMCTL");
    }

    NotifySocket m_notify;
    std::unique_ptr<ServiceHost> m_host = make_system_service_host();
};

TEST_F(HostTest, TermBecomesStopOrShutdownAndTheReportedCodeIsTheExitCode)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> controls;
    bool stop_message = false;

    // The handler refuses every control but shut-down. The two SIGTERMs differ only in the stub's
    // is-system-running answer, running and then stopping, so the controls seen are stop and then
    // shutdown.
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
        // main blocks until the handler has accepted a shut-down, then reports stopped with exit
        // code 3. run_dispatcher must return that code.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop_message; });
        ServiceStatus stopped;
        stopped.current_state = service_state::stopped;
        stopped.win32_exit_code = 3;
        lock.unlock();
        (void)m_host->set_status(stopped);
    };

    // Signals go to the dispatcher's thread alone, so its id is published atomically. The id is
    // stored before run_dispatcher starts, and the test reads it only after READY arrives.
    std::atomic<pthread_t> dispatcher_thread {};
    Result<int> result = Result<int>::failure("not run");
    std::thread dispatcher([&] {
        dispatcher_thread = ::pthread_self();
        result = m_host->run_dispatcher("DorvGuard", main);
    });

    EXPECT_EQ(m_notify.receive(), "READY=1\nSTATUS=Running; accepts: shut-down");
    ::pthread_kill(dispatcher_thread.load(), SIGTERM);
    // Wait until that SIGTERM was asked about and answered: the stub logs the question.
    for (int i = 0; i < 4000 && m_stub.calls().size() < 1; ++i)
        std::this_thread::sleep_for(5ms);
    // The stub logs a call only after answering it, so one logged call means the first SIGTERM was
    // asked about while the state was running. Only then may the state change, or the first signal
    // could be taken as a shut-down. The wait is bounded at 4000 times 5 ms, which is 20 seconds.
    ASSERT_EQ(m_stub.calls().size(), 1u);
    m_stub.set_state("stopping");
    ::pthread_kill(dispatcher_thread.load(), SIGTERM);

    EXPECT_EQ(m_notify.receive(), "STATUS=Stopped; exit code 3");
    dispatcher.join();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, 3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(controls, (std::vector<std::uint32_t> { service_control::stop, service_control::shutdown }));
}

TEST_F(HostTest, DestroyingTheHostWaitsForTheServiceMainToEnd)
{
    std::promise<void> dispatcher_returned;
    auto returned = dispatcher_returned.get_future().share();
    std::atomic<bool> main_ended { false };
    // main reports stopped and then keeps running past the return of run_dispatcher, until the
    // future is set. main_ended being true right after reset shows that destroying the host waited
    // for it.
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

TEST_F(HostTest, WithoutNotifySocketTheDispatcherFails)
{
    ::unsetenv("NOTIFY_SOCKET");
    // Without NOTIFY_SOCKET, run_dispatcher returns a failure and never calls main.
    auto result = m_host->run_dispatcher("DorvGuard", [](std::vector<std::string>) { ADD_FAILURE() << "main must not run"; });
    EXPECT_FALSE(result.ok());
}

}
}
