// Installing and removing the service against a fake service control manager, and the
// command-line quoting of the service's program path.

#include "guard/install.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_service_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace dorv {
namespace {

using namespace platform;
using test::FakeClock;
using test::FakeServiceControlManager;

// Each case checks the exact quoted form, then that split_command_line gives back the original
// text as one argument. By these cases, quotes are added only for an empty text or one holding a
// space, tab, newline, vertical tab or double quote.
TEST(QuoteArgument, FollowsTheUsualRuleAndSplitsBackUnchanged)
{
    struct Case {
        std::string text;
        std::string quoted;
    };
    // Backslashes are doubled only when a quote follows them, including the closing quote that
    // quoting adds, which is why "a b\" ends in two backslashes before the quote.
    std::vector<Case> const cases {
        { "/usr/lib/dorv/dorv-guard", "/usr/lib/dorv/dorv-guard" },
        { "C:\\Program Files\\Dorv\\dorv-guard.exe", "\"C:\\Program Files\\Dorv\\dorv-guard.exe\"" },
        { "C:\\Dorv\\dorv-guard.exe", "C:\\Dorv\\dorv-guard.exe" }, // lone backslashes stay
        { "", "\"\"" },
        { "a\tb", "\"a\tb\"" },
        { "a\nb", "\"a\nb\"" },
        { "a\vb", "\"a\vb\"" },
        { "a\rb", "a\rb" }, // a carriage return needs no quotes
        { "a\"b", "\"a\\\"b\"" },
        { "a\\\"b", "\"a\\\\\\\"b\"" },        // one backslash before a quote: two, then \"
        { "a\\\\\"b", "\"a\\\\\\\\\\\"b\"" },   // two before a quote: four, then \"
        { "a b\\", "\"a b\\\\\"" },             // a trailing backslash is doubled before the closing quote
        { "a b\\\\", "\"a b\\\\\\\\\"" },
        { "a\\\\ b", "\"a\\\\ b\"" },           // backslashes not before a quote stay as they are
        { "\"", "\"\\\"\"" },
    };
    // The round trip through split_command_line shows the quoted form is read back as the same
    // single argument.
    for (auto const& c : cases) {
        EXPECT_EQ(quote_argument(c.text), c.quoted) << "text: " << c.text;
        EXPECT_EQ(split_command_line(quote_argument(c.text)), std::vector<std::string> { c.text }) << "text: " << c.text;
    }
}

// The service argument is appended after the path, which is quoted by quote_argument only when
// needed.
TEST(QuoteArgument, ServiceCommandLine)
{
    EXPECT_EQ(service_command_line("/opt/dorv/dorv-guard"), "/opt/dorv/dorv-guard service");
    EXPECT_EQ(service_command_line("/opt/my dorv/dorv-guard"), "\"/opt/my dorv/dorv-guard\" service");
    // A path holding quotes and a backslash still splits back into exactly two arguments: the path
    // unchanged, then "service".
    EXPECT_EQ(split_command_line(service_command_line("/opt/my \"dorv\"\\/x")),
        (std::vector<std::string> { "/opt/my \"dorv\"\\/x", "service" }));
}

// The fixture feeds install_service and uninstall_service fakes through InstallDeps. Calls to the
// service manager are logged in m_scm.calls, loads are counted, killed process ids are kept, and
// both output streams are captured for exact comparison.
class InstallTest : public ::testing::Test {
protected:
    InstallDeps deps()
    {
        InstallDeps d;
        d.open_manager = [this](std::uint32_t access) { return m_scm.open(access); };
        // Resetting m_path makes this dependency fail, which the install test uses to check what
        // happens when the program path is unknown.
        d.executable_path = [this]() -> Result<std::string> {
            if (!m_path)
                return Result<std::string>::failure("no path");
            return *m_path;
        };
        d.data_dir = [] { return std::filesystem::path("/var/lib/dorv test"); };
        // Each call counts a load and returns m_saved, so uninstall tests control the saved state
        // that the lock check reads.
        d.load_store = [this] { ++m_loads; return m_saved; };
        d.clock = &m_clock;
        d.force_kill = [this](std::uint32_t pid) { m_killed.push_back(pid); };
        d.out = &m_out;
        d.err = &m_err;
        return d;
    }

    FakeServiceControlManager m_scm;
    std::optional<std::string> m_path { "/opt/dorv/dorv-guard" };
    Saved m_saved;
    int m_loads { 0 };
    // At 10:00, the clock is at minute 600 of the day, the point the schedule cases in the
    // uninstall test are measured against.
    FakeClock m_clock { FakeClock::at(2024, 3, 4, 10, 0) }; // a Monday
    std::vector<std::uint32_t> m_killed;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

// Every failed install step ends in this same line on the error stream, and every failed removal
// step in the next, whatever step failed.
constexpr char const* k_install_failed = "dorv-guard: couldn't install (IO error in winapi call). Run this as administrator.\n";
constexpr char const* k_remove_failed = "dorv-guard: couldn't remove it (IO error in winapi call). Run this as administrator.\n";

// The expected log fixes the order: open the manager, create, set the description, failure actions
// and flag, start, then close the service handle before the manager.
TEST_F(InstallTest, InstallRegistersConfiguresAndStartsTheService)
{
    EXPECT_EQ(install_service(deps()), 0);
    EXPECT_EQ(m_scm.calls, (std::vector<std::string> { "open_manager 0x3", "create DorvGuard 0x12",
                               std::string("description ") + k_service_description, "failure_actions", "flag 1", "start",
                               "close service", "close manager" }));
    EXPECT_EQ(m_scm.config.name, "DorvGuard");
    EXPECT_EQ(m_scm.config.display_name, "Dorv Guard");
    EXPECT_EQ(m_scm.config.service_type, 0x10u);
    EXPECT_EQ(m_scm.config.start_type, 2u);
    EXPECT_EQ(m_scm.config.error_control, 1u);
    EXPECT_EQ(m_scm.config.command_line, "/opt/dorv/dorv-guard service");
    EXPECT_EQ(m_scm.description, "Keeps Dorv's sealed apps sealed and counts your work apps toward the bank.");
    // Three identical actions of { 1, 2000 } with a reset period of 3600 seconds are the failure
    // actions the service must get.
    FailureActions expected;
    expected.reset_period_secs = 3600;
    expected.actions = { { 1, 2000 }, { 1, 2000 }, { 1, 2000 } };
    EXPECT_EQ(m_scm.failure_actions, expected);
    EXPECT_EQ(m_scm.non_crash_failures, true);
    EXPECT_EQ(m_out.str(), "Dorv Guard is installed and running. Data: /var/lib/dorv test\n");
    EXPECT_EQ(m_err.str(), "");
    // Installing never loads the saved state.
    EXPECT_EQ(m_loads, 0);
}

TEST_F(InstallTest, InstallFromAPathWithASpaceQuotesIt)
{
    m_path = "/home/me/my programs/dorv-guard";
    EXPECT_EQ(install_service(deps()), 0);
    EXPECT_EQ(m_scm.config.command_line, "\"/home/me/my programs/dorv-guard\" service");
}

// Each case fails one step. The calls stop there, the service stays registered once create has
// succeeded, and the handles that were opened are still closed.
TEST_F(InstallTest, AFailedStepStopsThereAndLeavesWhatWasDone)
{
    struct Case {
        std::string failing;
        std::vector<std::string> calls;
        bool registered;
    };
    std::string const description = std::string("description ") + k_service_description;
    std::vector<Case> const cases {
        { "open_manager", { "open_manager 0x3" }, false },
        { "create", { "open_manager 0x3", "create DorvGuard 0x12", "close manager" }, false },
        { "description", { "open_manager 0x3", "create DorvGuard 0x12", description, "close service", "close manager" }, true },
        { "failure_actions", { "open_manager 0x3", "create DorvGuard 0x12", description, "failure_actions", "close service", "close manager" }, true },
        { "flag", { "open_manager 0x3", "create DorvGuard 0x12", description, "failure_actions", "flag 1", "close service", "close manager" }, true },
        { "start", { "open_manager 0x3", "create DorvGuard 0x12", description, "failure_actions", "flag 1", "start", "close service", "close manager" }, true },
    };
    for (auto const& c : cases) {
        // The fake and both streams are reset in each case, since the fixture is shared by every
        // pass of the loop.
        m_scm = {};
        m_scm.failing = { c.failing };
        m_out.str("");
        m_err.str("");
        // Whichever step fails, the install returns 1 with the same message and prints nothing on
        // the output stream.
        EXPECT_EQ(install_service(deps()), 1) << c.failing;
        EXPECT_EQ(m_scm.calls, c.calls) << c.failing;
        EXPECT_EQ(m_scm.exists, c.registered) << c.failing;
        EXPECT_EQ(m_err.str(), k_install_failed) << c.failing;
        EXPECT_EQ(m_out.str(), "") << c.failing;
    }
}

// A setting the system doesn't offer at all (wine has no failure-actions flag) is named on the
// error stream and gone without: the service is still configured as far as it can be, started,
// and the install succeeds. A refusal of the same step still fails it (above).
TEST_F(InstallTest, ASettingTheSystemDoesNotOfferIsNamedAndTheRestIsInstalled)
{
    // Each case lists settings the fake reports as not offered, with the notes expected on the
    // error stream, in the order the calls happen.
    struct Case {
        std::set<std::string> not_offered;
        std::string err;
    };
    std::string const prefix = "dorv-guard: this system has no setting for ";
    std::string const suffix = ", so Dorv Guard is installed without it.\n";
    std::vector<Case> const cases {
        { { "flag" }, prefix + "restarting the service when it stops with an error" + suffix },
        { { "description" }, prefix + "the service's description" + suffix },
        { { "failure_actions", "flag" },
            prefix + "restarting the service when it fails" + suffix + prefix + "restarting the service when it stops with an error" + suffix },
    };
    std::vector<std::string> const calls { "open_manager 0x3", "create DorvGuard 0x12",
        std::string("description ") + k_service_description, "failure_actions", "flag 1", "start", "close service", "close manager" };
    for (auto const& c : cases) {
        // std::set is ordered, so the name used in failure messages is the first by sort order,
        // e.g. failure_actions for the two-entry case.
        std::string const name = *c.not_offered.begin();
        m_scm = {};
        m_scm.not_offered = c.not_offered;
        m_out.str("");
        m_err.str("");
        EXPECT_EQ(install_service(deps()), 0) << name;
        // A setting that isn't offered is still asked for: the call log is the same full sequence
        // as a clean install.
        EXPECT_EQ(m_scm.calls, calls) << name;
        EXPECT_EQ(m_scm.status.status.current_state, service_state::running) << name;
        EXPECT_EQ(m_err.str(), c.err) << name;
        EXPECT_EQ(m_out.str(), "Dorv Guard is installed and running. Data: /var/lib/dorv test\n") << name;
        // A setting that wasn't offered is left without a value in the fake, while the others are
        // set.
        EXPECT_EQ(m_scm.failure_actions.has_value(), c.not_offered.count("failure_actions") == 0) << name;
        EXPECT_EQ(m_scm.non_crash_failures.has_value(), c.not_offered.count("flag") == 0) << name;
    }

    // Not offered, then a failed start: the install fails as a failed start does, having said
    // what it went without.
    m_scm = {};
    m_scm.not_offered = { "flag" };
    m_scm.failing = { "start" };
    m_out.str("");
    m_err.str("");
    // The not-offered note is written first, then the usual install failure, and the return is 1
    // as for any failed start.
    EXPECT_EQ(install_service(deps()), 1);
    EXPECT_EQ(m_err.str(), prefix + "restarting the service when it stops with an error" + suffix + k_install_failed);
    EXPECT_EQ(m_out.str(), "");
}

TEST_F(InstallTest, InstallFailsWhenThePathCannotBeFoundOrTheServiceExists)
{
    // With no program path, the manager is opened and closed again and nothing is created.
    m_path.reset();
    EXPECT_EQ(install_service(deps()), 1);
    EXPECT_EQ(m_scm.calls, (std::vector<std::string> { "open_manager 0x3", "close manager" }));
    EXPECT_EQ(m_err.str(), k_install_failed);

    m_scm = {};
    // An existing service makes the install fail without changing it: the old command line
    // remains.
    m_scm.exists = true;
    m_scm.config.command_line = "old";
    m_path = "/opt/dorv/dorv-guard";
    m_err.str("");
    EXPECT_EQ(install_service(deps()), 1);
    EXPECT_EQ(m_scm.config.command_line, "old") << "the existing service is left untouched";
    EXPECT_EQ(m_err.str(), k_install_failed);
}

TEST_F(InstallTest, UninstallIsRefusedWhileALockIsInForceAndTouchesNothing)
{
    u64 const now = m_clock.now_ms(); // Monday 10:00
    struct Case {
        char const* name;
        std::function<void(Saved&)> state;
        bool locked;
    };
    // Measured at minute 600 of Monday: 540 to 1020 with 1 in the first field is in force, 2 in
    // that field is not today, a range starting at 660 hasn't begun, and the overnight case from
    // Sunday still runs at 10:00.
    std::vector<Case> const cases {
        { "default state", [](Saved&) {}, false },
        { "level locked", [](Saved& s) { s.level = Level::Locked; }, true },
        { "timed lock running", [&](Saved& s) { s.lock_until = now + 1; }, true },
        { "timed lock just over", [&](Saved& s) { s.lock_until = now; }, false },
        { "range in force", [](Saved& s) { s.schedule = { Window { 1, 540, 1020 } }; }, true },
        { "range on another day", [](Saved& s) { s.schedule = { Window { 2, 540, 1020 } }; }, false },
        { "range later today", [](Saved& s) { s.schedule = { Window { 1, 660, 1020 } }; }, false },
        { "overnight range from Sunday", [](Saved& s) { s.schedule = { Window { 64, 1380, 660 } }; }, true },
    };
    for (auto const& c : cases) {
        m_scm = {};
        m_scm.exists = true;
        m_saved = {};
        c.state(m_saved);
        m_out.str("");
        m_err.str("");
        // Update::No keeps the lock check that the Update::Yes test skips.
        int const code = uninstall_service(deps(), Update::No);
        if (c.locked) {
            EXPECT_EQ(code, 2) << c.name;
            EXPECT_EQ(m_err.str(), std::string(k_uninstall_locked_message) + "\n") << c.name;
            // A refused uninstall returns 2 before any call to the service manager is made, not
            // even opening it.
            EXPECT_TRUE(m_scm.calls.empty()) << c.name << ": no handle may be opened";
            EXPECT_FALSE(m_scm.delete_marked) << c.name;
        } else {
            EXPECT_EQ(code, 0) << c.name;
            EXPECT_EQ(m_out.str(), "Dorv Guard is removed.\n") << c.name;
            EXPECT_TRUE(m_scm.delete_marked) << c.name;
        }
    }
}

// Update::Yes removes even a locked guard. The stop control is sent, and when it fails on a
// running service, the process id from the status query is force-killed before the delete.
TEST_F(InstallTest, UpdateSkipsTheLockCheckAndEndsARunningGuardThatRefusesToStop)
{
    m_saved.level = Level::Locked;
    m_scm.exists = true;
    m_scm.status.status.current_state = service_state::running;
    m_scm.status.process_id = 4321;
    m_scm.failing = { "control" }; // a locked guard accepts no stop
    EXPECT_EQ(uninstall_service(deps(), Update::Yes), 0);
    EXPECT_EQ(m_killed, (std::vector<std::uint32_t> { 4321 }));
    // The manager and the service are opened with their own access masks, the status is queried
    // before control, and delete comes last before the handles close.
    EXPECT_EQ(m_scm.calls, (std::vector<std::string> { "open_manager 0x1", "open DorvGuard 0x10024", "query", "control 1",
                               "delete", "close service", "close manager" }));
    EXPECT_TRUE(m_scm.delete_marked);
    EXPECT_EQ(m_out.str(), "Dorv Guard is removed.\n");
    EXPECT_EQ(m_err.str(), "");
}

TEST_F(InstallTest, UninstallStopsOnlyWhatRunsAndForcesOnlyARunningGuard)
{
    struct Case {
        std::uint32_t state;
        bool control_fails;
        bool control_sent;
        bool killed;
    };
    // By these cases, the stop control is sent in every state but stopped, and a kill follows only
    // for a running service whose control failed. In every case, the uninstall still succeeds and
    // the delete is marked.
    std::vector<Case> const cases {
        { service_state::stopped, false, false, false },
        { service_state::running, false, true, false },
        { service_state::running, true, true, true },
        { service_state::start_pending, true, true, false },
        { service_state::stop_pending, true, true, false },
        { service_state::continue_pending, true, true, false },
        { service_state::pause_pending, true, true, false },
        { service_state::paused, true, true, false },
    };
    for (auto const& c : cases) {
        m_scm = {};
        m_scm.exists = true;
        m_scm.status.status.current_state = c.state;
        m_scm.status.process_id = 77;
        if (c.control_fails)
            m_scm.failing = { "control" };
        m_killed.clear();
        m_out.str("");
        EXPECT_EQ(uninstall_service(deps(), Update::No), 0) << "state " << c.state;
        // Whether a stop was sent is read from the call log, since a failing control still appears
        // there.
        bool const sent = std::find(m_scm.calls.begin(), m_scm.calls.end(), "control 1") != m_scm.calls.end();
        EXPECT_EQ(sent, c.control_sent) << "state " << c.state;
        EXPECT_EQ(m_killed.empty(), !c.killed) << "state " << c.state;
        EXPECT_TRUE(m_scm.delete_marked) << "state " << c.state;
        EXPECT_EQ(m_out.str(), "Dorv Guard is removed.\n");
    }
}

// Each failing removal step stops the sequence there, the service handle is closed only if it was
// opened, and the return is 1 with the same message.
TEST_F(InstallTest, UninstallFailures)
{
    struct Case {
        std::string failing;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        { "open_manager", { "open_manager 0x1" } },
        { "open", { "open_manager 0x1", "open DorvGuard 0x10024", "close manager" } },
        { "query", { "open_manager 0x1", "open DorvGuard 0x10024", "query", "close service", "close manager" } },
        { "delete", { "open_manager 0x1", "open DorvGuard 0x10024", "query", "delete", "close service", "close manager" } },
    };
    for (auto const& c : cases) {
        m_scm = {};
        m_scm.exists = true;
        m_scm.failing = { c.failing };
        m_err.str("");
        m_out.str("");
        EXPECT_EQ(uninstall_service(deps(), Update::No), 1) << c.failing;
        EXPECT_EQ(m_scm.calls, c.calls) << c.failing;
        EXPECT_EQ(m_err.str(), k_remove_failed) << c.failing;
        EXPECT_EQ(m_out.str(), "") << c.failing;
    }

    // Not installed at all.
    m_scm = {};
    m_err.str("");
    EXPECT_EQ(uninstall_service(deps(), Update::No), 1);
    EXPECT_EQ(m_err.str(), k_remove_failed);
}

TEST_F(InstallTest, AStateOutsideTheKnownOnesIsAFailure)
{
    // States 0, 8 and the largest 32-bit value lie outside the known ones. Each fails with its own
    // message, before any delete or kill.
    for (std::uint32_t state : { 0u, 8u, 0xFFFFFFFFu }) {
        m_scm = {};
        m_scm.exists = true;
        m_scm.status.status.current_state = state;
        m_err.str("");
        EXPECT_EQ(uninstall_service(deps(), Update::No), 1);
        EXPECT_EQ(m_err.str(), "dorv-guard: couldn't remove it (invalid service status value). Run this as administrator.\n");
        EXPECT_FALSE(m_scm.delete_marked);
        EXPECT_TRUE(m_killed.empty());
    }
}

}
}
