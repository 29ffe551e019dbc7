// The systemd backend's management side: the unit that `install` writes, install and uninstall
// against a stub systemctl.

#include "core/model/saved.h"
#include "platform/service_manager.h"
#include "tests/platform/linux/systemd_fixture.h"

#include <gtest/gtest.h>

namespace dorv::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// The whole unit text is given, so tests compare it byte for byte; only ExecStart varies between
// them.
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

// The perms mask keeps only the permission bits, expecting mode 0644. The stub's log fixes the
// order: enable, three daemon-reloads, then start. An empty result from verify is what a clean
// unit gives.
TEST_F(SystemdTest, InstallWritesAUnitThatVerifiesCleanlyThenEnablesAndStartsIt)
{
    auto run = guard({ "install" });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Dorv Guard is installed and running. Data: " + data().string() + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_text(unit_file()), expected_unit(guard_binary().string() + " service"));
    EXPECT_EQ(fs::status(unit_file()).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(m_stub.calls(), (std::vector<std::string> { "enable DorvGuard.service", "daemon-reload", "daemon-reload",
                                  "daemon-reload", "start DorvGuard.service" }));
    EXPECT_EQ(verify(unit_file()), "");
    EXPECT_FALSE(fs::exists(data() / "guard.json")) << "install creates nothing in the data folder";
}

// The binary is copied into the folder so that ExecStart names that copy. The extra arguments
// "ignored" and "--update" do not stop install.
TEST_F(SystemdTest, InstallFromAnAwkwardFolderQuotesTheProgramForSystemd)
{
    // Spaces need quotes; % and $ mean specifiers and variables to systemd.
    fs::path const folder = m_dir / "my progs 100%$HOME";
    fs::create_directories(folder);
    fs::copy_file(guard_binary(), folder / "dorv-guard");
    CapturedChild child(folder / "dorv-guard", { "install", "ignored", "--update" }, env(), m_dir / "output");
    ASSERT_EQ(child.wait(), 0) << child.err();
    // Worked case: the folder "my progs 100%$HOME" becomes "my progs 100%%$HOME" inside double
    // quotes; % is doubled and $ is left as it is.
    std::string const exec = "\"" + m_dir.path().string() + "/my progs 100%%$HOME/dorv-guard\" service";
    EXPECT_EQ(read_text(unit_file()), expected_unit(exec));
    EXPECT_EQ(verify(unit_file()), "");
}

// An existing unit file makes install fail with exit 1 before any systemctl call, and the old file
// is left byte for byte.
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

// A failing start gives exit 1, but the unit file stays and start is the last call made.
TEST_F(SystemdTest, InstallWhoseStartFailsKeepsTheServiceRegistered)
{
    m_stub.set_exit("start", 1);
    auto run = guard({ "install" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't install (IO error in winapi call). Run this as administrator.\n");
    EXPECT_TRUE(fs::exists(unit_file()));
    EXPECT_EQ(m_stub.calls().back(), "start DorvGuard.service");
}

// The unit folder comes from DORV_SYSTEMD_UNIT_DIR; when it points nowhere, install fails before
// any systemctl call.
TEST_F(SystemdTest, InstallWithoutAUnitFolderFails)
{
    auto e = env();
    e["DORV_SYSTEMD_UNIT_DIR"] = (m_dir / "missing").string();
    auto run = run_guard({ "install" }, e, m_dir / "output");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't install (IO error in winapi call). Run this as administrator.\n");
    EXPECT_TRUE(m_stub.calls().empty());
}

// With ActiveState inactive there is nothing to stop, so the calls are only show, disable and
// daemon-reload.
TEST_F(SystemdTest, UninstallOfAStoppedService)
{
    write_text(unit_file(), "unit");
    m_stub.set_show("ActiveState=inactive\nSubState=dead\nMainPID=0\nStatusText=\n");
    auto run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Dorv Guard is removed.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(unit_file()));
    EXPECT_EQ(m_stub.calls(), (std::vector<std::string> { "show --property=ActiveState,SubState,MainPID,StatusText DorvGuard.service",
                                  "disable DorvGuard.service", "daemon-reload" }));
}

// MainPID names a sleeping child; since its status text accepts stop, a non-blocking stop is sent,
// and wait(0ms) returning no value shows the child was not killed.
TEST_F(SystemdTest, UninstallStopsARunningGuardThatAcceptsStop)
{
    write_text(unit_file(), "unit");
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

// Locked, but with --update the uninstall goes on. Because only shut-down is accepted, no stop is
// sent; the main process is SIGKILLed, so the wait sees 128 + 9 = 137.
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

// Locked without a real --update flag (the capitalised "--Update" does not count) gives exit 2
// with no systemctl call and no change to any file.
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
    // The data folder must still hold exactly one entry, so uninstall left no temporary files
    // beside guard.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

// With no unit file, uninstall exits 1 with the IO message.
TEST_F(SystemdTest, UninstallFailures)
{
    auto run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't remove it (IO error in winapi call). Run this as administrator.\n");

    write_text(unit_file(), "unit");
    // An ActiveState it does not know gives exit 1 with "invalid service status value", and the
    // unit file is kept.
    m_stub.set_show("ActiveState=somewhere-new\nSubState=x\nMainPID=0\n");
    run = guard({ "uninstall" });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: couldn't remove it (invalid service status value). Run this as administrator.\n");
    EXPECT_TRUE(fs::exists(unit_file()));
}

}
}
