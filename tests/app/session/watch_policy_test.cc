/*
 * Tests WatchPolicy, which decides after each end of the app whether the watcher ends or starts it
 * again and how long it waits first. Also tests start_arguments, which adds --hidden to restarts.
 * The policy keeps state between calls: the first test uses a fresh policy per case, and the
 * second feeds one policy a sequence of ends so the wait grows.
 */
#include "app/session/watch_policy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// Renders a step as text for failure messages; a step that is not StartAgain is taken to be
// EndWatch.
std::string shown(WatchStep const& step)
{
    if (auto const* again = std::get_if<StartAgain>(&step))
        return "start again after " + std::to_string(again->after.count()) + " ms";
    AppEnd const as = std::get<EndWatch>(step).as;
    return std::string("end by ") + (as.by == AppEnd::By::Exit ? "exit " : "signal ") + std::to_string(as.code);
}

TEST(WatchPolicy, OnlyTheEndsTheAppChoseOrTheWatcherWasAskedForEndTheWatcher)
{
    struct Case {
        char const* what;
        AppEnd end;
        std::optional<int> asked;
        WatchStep step;
    };
    // Without a request, only exits 0, 101 and 127 end the watch; any other exit or any signal,
    // SIGTERM from elsewhere included, starts the app again. With a request, an exit is passed on
    // as it is, while a signal end becomes the requested signal.
    Case const cases[] = {
        { "Quit, or a start handed over", AppEnd::exited(0), {}, EndWatch { AppEnd::exited(0) } },
        { "a start that failed (no display)", AppEnd::exited(101), {}, EndWatch { AppEnd::exited(101) } },
        { "the app's program can't be run", AppEnd::exited(127), {}, EndWatch { AppEnd::exited(127) } },
        { "an exit the app didn't make", AppEnd::exited(1), {}, StartAgain {} },
        { "another exit it didn't make", AppEnd::exited(255), {}, StartAgain {} },
        { "WebKit's own end", AppEnd::signalled(SIGTRAP), {}, StartAgain {} },
        { "an abort", AppEnd::signalled(SIGABRT), {}, StartAgain {} },
        { "a bad memory access", AppEnd::signalled(SIGSEGV), {}, StartAgain {} },
        { "killed when memory ran out", AppEnd::signalled(SIGKILL), {}, StartAgain {} },
        { "asked to end by someone else", AppEnd::signalled(SIGTERM), {}, StartAgain {} },
        { "its terminal gone, the watcher's not", AppEnd::signalled(SIGHUP), {}, StartAgain {} },
        { "the watcher asked, the app took it", AppEnd::signalled(SIGTERM), SIGTERM, EndWatch { AppEnd::signalled(SIGTERM) } },
        { "the watcher interrupted", AppEnd::signalled(SIGINT), SIGINT, EndWatch { AppEnd::signalled(SIGINT) } },
        { "the watcher asked, the app quit cleanly", AppEnd::exited(0), SIGTERM, EndWatch { AppEnd::exited(0) } },
        { "the watcher asked, the app's exit status is passed on", AppEnd::exited(3), SIGHUP, EndWatch { AppEnd::exited(3) } },
        { "the watcher asked, the app was killed meanwhile", AppEnd::signalled(SIGKILL), SIGTERM, EndWatch { AppEnd::signalled(SIGTERM) } },
        { "the watcher asked, the app failed meanwhile", AppEnd::signalled(SIGSEGV), SIGQUIT, EndWatch { AppEnd::signalled(SIGQUIT) } },
    };
    for (Case const& c : cases) {
        // A new policy for each case, so earlier faults leave no history; StartAgain {} is a
        // restart with no wait, which is what a fresh policy's first fault gets.
        WatchPolicy policy;
        WatchStep const step = policy.after_end(c.end, 5s, c.asked);
        EXPECT_EQ(step, c.step) << c.what << ": " << shown(step);
    }
}

TEST(WatchPolicy, TheWaitDoublesWhileTheAppKeepsFailingSoonAfterItsStartAndIsNoneOnceItHadSettled)
{
    struct Pass {
        std::chrono::milliseconds lived;
        AppEnd end;
        std::chrono::milliseconds wait;
    };
    AppEnd const killed = AppEnd::signalled(SIGKILL);
    AppEnd const aborted = AppEnd::signalled(SIGABRT);
    AppEnd const exited = AppEnd::exited(1);
    // Each life shorter than a minute continues the run: waits go 0, 1 s, 2 s and double up to a
    // cap of 60 s, where 32 s doubled would be 64 s. 59999 ms still counts as soon, while 60 s or
    // more resets to no wait, then 1 s and 2 s again. The exit after 3 s shows that the kind of
    // end doesn't matter, only how long the app lived.
    Pass const passes[] = {
        { 200ms, aborted, 0ms },
        { 200ms, killed, 1s },
        { 3s, exited, 2s },
        { 200ms, aborted, 4s },
        { 200ms, aborted, 8s },
        { 200ms, aborted, 16s },
        { 200ms, aborted, 32s },
        { 200ms, killed, 60s },
        { 59999ms, aborted, 60s },
        // Lived a minute: a fresh fault, at once, and the doubling begins again.
        { 60s, aborted, 0ms },
        { 200ms, killed, 1s },
        { 200ms, aborted, 2s },
        { 2h, exited, 0ms },
        { 200ms, exited, 1s },
    };
    // One policy across all passes, so its state carries from each end to the next.
    WatchPolicy policy;
    int n = 0;
    for (Pass const& pass : passes) {
        WatchStep const step = policy.after_end(pass.end, pass.lived, std::nullopt);
        EXPECT_EQ(step, WatchStep(StartAgain { pass.wait })) << "end " << ++n << ": " << shown(step);
    }
}

TEST(WatchPolicy, AStartAfterAFaultIsHiddenOnce)
{
    struct Case {
        std::vector<std::string> user;
        int restarts;
        std::vector<std::string> started;
    };
    // --hidden is appended only when restarts is above 0 and the user's arguments don't already
    // hold that exact string; --HIDDEN doesn't count.
    Case const cases[] = {
        { {}, 0, {} },
        { {}, 1, { "--hidden" } },
        { { "--hidden" }, 0, { "--hidden" } },
        { { "--hidden" }, 1, { "--hidden" } },
        { { "--hidden" }, 7, { "--hidden" } },
        { { "x", "--hidden", "y" }, 2, { "x", "--hidden", "y" } },
        { { "x" }, 2, { "x", "--hidden" } },
        { { "--HIDDEN" }, 1, { "--HIDDEN", "--hidden" } },
    };
    for (Case const& c : cases) {
        std::string user;
        for (std::string const& argument : c.user)
            user += "[" + argument + "]";
        // Brackets make each user argument visible in a failure message.
        EXPECT_EQ(start_arguments(c.user, c.restarts), c.started) << user << " restarts " << c.restarts;
    }
}

}
}
