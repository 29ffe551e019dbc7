// The guard program's modes: how the first argument chooses one, the usage text and exit
// codes, and the `run` mode of the built program.

#include "guard/modes.h"
#include "guard/start.h"
#include "platform/socket.h"
#include "tests/support/captured_child.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

using namespace test;

TEST(ChooseMode, FirstArgumentExactlyAsTyped)
{
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        // Defaults to No, so only the uninstall cases with "--update" need to spell it out.
        Update update { Update::No };
    };
    std::vector<Case> const cases {
        { {}, Mode::Usage },
        { { "run" }, Mode::Run },
        { { "run", "extra" }, Mode::Run },
        { { "RUN" }, Mode::Usage },
        { { "Run" }, Mode::Usage },
        { { " run" }, Mode::Usage },
        { { "run " }, Mode::Usage },
        { { "" }, Mode::Usage },
        { { "service" }, Mode::Service },
        { { "install" }, Mode::Install },
        { { "install", "--update" }, Mode::Install },
        { { "uninstall" }, Mode::Uninstall },
        { { "uninstall", "--update" }, Mode::Uninstall, Update::Yes },
        { { "uninstall", "other", "--update" }, Mode::Uninstall, Update::Yes },
        { { "uninstall", "--Update" }, Mode::Uninstall },
        { { "--update", "uninstall" }, Mode::Usage },
        { { "chrome-extension://" }, Mode::Relay },
        { { "chrome-extension://abcdefghijklmnop/" }, Mode::Relay },
        { { "chrome-extension:/abc" }, Mode::Usage },
        { { "Chrome-extension://abc" }, Mode::Usage },
        { { "chrome-extension" }, Mode::Usage },
        { { "usage" }, Mode::Usage },
    };
    for (auto const& c : cases) {
        auto const choice = choose_mode(c.args);
        // Each failure is labelled with the first argument; an empty argument list has no args[0],
        // so it shows "(none)".
        std::string const shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(choice.mode, c.mode) << shown;
        EXPECT_EQ(choice.update, c.update) << shown;
    }
}

TEST(GuardProgram, AnythingButAModeGivesTheUsageAndExitCodeTwo)
{
    TempDir dir;
    // Points the data folder into the temporary directory, so the end of the test can check that
    // usage never creates it.
    std::map<std::string, std::string> env { { "DORV_DATA_DIR", (dir / "data").string() } };
    std::vector<std::vector<std::string>> const cases { {}, { "RUN" }, { " run" }, { "run " }, { "Run" },
        { "chrome-extension:/x" }, { "Chrome-extension://x" }, { "chrome-extension" }, { "help" } };
    for (auto const& args : cases) {
        auto run = run_guard(args, env, dir.path());
        std::string const shown = args.empty() ? "(none)" : args[0];
        // Exit code 2, the usage line on standard error and nothing on standard output, for every
        // case in the list.
        EXPECT_EQ(run.code, 2) << shown;
        EXPECT_EQ(run.err, "usage: dorv-guard run | install | uninstall\n") << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "nothing is loaded or created";
}

TEST(GuardProgram, TheBarePrefixStartsTheRelay)
{
    TempDir dir;
    // Standard input is empty: the relay ends at once, quietly.
    auto run = run_guard({ "chrome-extension://" }, {}, dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(GuardProgram, RunPrintsTheBannerAndKeepsRunning)
{
    enter_private_network();
    TempDir dir;
    // Starts the guard as a child that keeps running; "extra" is ignored, as in the ChooseMode
    // cases.
    CapturedChild guard(guard_binary(), { "run", "extra" }, { { "DORV_DATA_DIR", (dir / "data").string() } }, dir.path());
    std::string const banner = "Dorv Guard is running. Data: " + (dir / "data").string() + ". Ctrl+C to stop.\n";
    ASSERT_TRUE(guard.wait_for_output(banner)) << guard.err();
    EXPECT_EQ(guard.out(), banner);
    // The guard answers on its port.
    auto connection = platform::connect_loopback(47913, std::chrono::seconds(5));
    EXPECT_TRUE(connection.ok());
    // A zero-millisecond wait that returns no value means the child has not exited.
    EXPECT_FALSE(guard.wait(std::chrono::milliseconds(0)).has_value());
}

TEST(GuardProgram, RunWhileThePortIsTakenSaysWhyAndExitsOne)
{
    enter_private_network();
    TempDir dir;
    // Holding 47913 before the guard starts forces its bind to fail with "Address already in use".
    auto taken = platform::listen_loopback(47913);
    ASSERT_TRUE(taken.ok()) << taken.error();
    auto run = run_guard({ "run" }, { { "DORV_DATA_DIR", (dir / "data").string() } }, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dorv-guard: can't listen on port 47913 (Address already in use (os error 98)). Is Dorv Guard already running?\n");
    EXPECT_EQ(run.out, "");
}

// run_in_console gets every step through ConsoleDeps, so these tests drive it without ports or a
// real data folder.
TEST(RunInConsole, BindFailureMessageAndBanner)
{
    EXPECT_EQ(bind_failure_message("Address already in use (os error 98)"),
        "dorv-guard: can't listen on port 47913 (Address already in use (os error 98)). Is Dorv Guard already running?");

    std::ostringstream out, err;
    bool waited = false;
    ConsoleDeps deps;
    deps.start_guard = [] { return std::make_shared<Guard>(); };
    deps.start_listeners = [](std::shared_ptr<Guard> const&) { return Status {}; };
    deps.data_dir = [] { return std::filesystem::path("/srv/dorv"); };
    // Only records the call, so the test does not block. Exit code 0 and the banner are expected
    // once this returns.
    deps.wait_forever = [&] { waited = true; };
    deps.out = &out;
    deps.err = &err;
    EXPECT_EQ(run_in_console(deps), 0);
    EXPECT_TRUE(waited);
    // The banner takes its path from deps.data_dir, not from the environment.
    EXPECT_EQ(out.str(), "Dorv Guard is running. Data: /srv/dorv. Ctrl+C to stop.\n");
    EXPECT_EQ(err.str(), "");
}

// A data folder another guard holds is the whole story when the port is free (that guard runs
// in another network namespace or container); when the port is taken too, a guard runs right
// here, and the port's message says so as it always has.
TEST(RunInConsole, AFolderHeldByAnotherGuardIsReportedUnlessThePortIsTakenToo)
{
    struct Case {
        // The result that probe_request_port reports. It decides which of the two messages is
        // printed.
        Status port;
        std::string err;
    };
    std::string const held = "Resource temporarily unavailable (os error 11)";
    for (Case const& c : {
             Case { Status {}, "dorv-guard: can't lock the data folder /srv/dorv (" + held + "). Is another Dorv Guard using it?\n" },
             Case { Status::failure("Address already in use (os error 98)"),
                 "dorv-guard: can't listen on port 47913 (Address already in use (os error 98)). Is Dorv Guard already running?\n" },
         }) {
        std::ostringstream out, err;
        bool listened = false;
        bool waited = false;
        ConsoleDeps deps;
        // Starting the guard fails with a lock message. start_listeners and wait_forever must then
        // never be called, in either case.
        deps.start_guard = [&] { return Result<std::shared_ptr<Guard>>::failure(folder_lock_failure_message("/srv/dorv", held)); };
        deps.start_listeners = [&](std::shared_ptr<Guard> const&) {
            listened = true;
            return Status {};
        };
        deps.probe_request_port = [&] { return c.port; };
        deps.data_dir = [] { return std::filesystem::path("/srv/dorv"); };
        deps.wait_forever = [&] { waited = true; };
        deps.out = &out;
        deps.err = &err;
        // Both cases exit with 1. The printed error is the folder-lock message only when the probe
        // finds the port free.
        EXPECT_EQ(run_in_console(deps), 1);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(listened);
        EXPECT_FALSE(waited);
    }
}

}
}
