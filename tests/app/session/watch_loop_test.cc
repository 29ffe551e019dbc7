#include "app/session/watch_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// The system as a script: how each start of the app goes, and when a request to end comes. Its
// clock moves only by what the app lived and the waits slept.
class ScriptedSystem final : public WatcherSystem {
public:
    struct Run {
        std::chrono::milliseconds lived { 100 };
        AppEnd end;
        // What the app tells the watcher before it ends.
        std::string told;
        // A request to end that comes while this run's app lives, passed on to it.
        std::optional<int> request;
    };
    struct Started {
        std::vector<std::string> arguments;
        WatchHandover handover;
    };

    std::deque<Run> runs;
    // Starts that fail (no process could be made), by their number from 1.
    std::vector<int> failing_starts;
    // A request that comes during the wait with this number (from 1), or at the check with
    // this number (from 1), between waits.
    std::optional<std::pair<int, int>> request_in_wait;
    std::optional<std::pair<int, int>> request_at_check;

    std::vector<Started> started;
    std::vector<std::chrono::milliseconds> waits;
    std::optional<std::vector<std::string>> ran_here;
    int checks { 0 };

    bool start_app(std::vector<std::string> const& arguments, WatchHandover handover) override
    {
        ++m_attempts;
        if (std::find(failing_starts.begin(), failing_starts.end(), m_attempts) != failing_starts.end())
            return false;
        handover.channel = 3;
        started.push_back({ arguments, handover });
        return true;
    }
    AppEnd wait_for_app(ChannelReader& told) override
    {
        EXPECT_FALSE(runs.empty()) << "a start the script has no run for";
        if (runs.empty())
            return AppEnd::exited(0);
        Run const run = runs.front();
        runs.pop_front();
        told.take(run.told);
        m_now += run.lived;
        if (run.request)
            m_asked = run.request;
        return run.end;
    }
    void sleep(std::chrono::milliseconds wait) override
    {
        waits.push_back(wait);
        if (request_in_wait && request_in_wait->first == static_cast<int>(waits.size())) {
            m_asked = request_in_wait->second;
            m_now += wait / 3;
            return;
        }
        m_now += wait;
    }
    std::optional<int> request_to_end() override
    {
        ++checks;
        if (request_at_check && request_at_check->first == checks)
            m_asked = request_at_check->second;
        return m_asked;
    }
    void run_app_here(std::vector<std::string> const& arguments) override { ran_here = arguments; }
    Clock::time_point now() override { return m_now; }

private:
    int m_attempts { 0 };
    Clock::time_point m_now {};
    std::optional<int> m_asked;
};

std::string seal_told(std::string const& carried) { return *channel_line(Told::Seal, carried); }
std::string place_told(std::string const& carried) { return *channel_line(Told::Place, carried); }

TEST(WatchLoop, AnAppKilledComesBackHiddenWithWhatItHadToldAndTheUsersStart)
{
    ScriptedSystem system;
    system.runs = {
        { 30s, AppEnd::signalled(SIGKILL), seal_told(R"(0 {"app":"Game","ended":false})") + place_told("77 4"), {} },
        { 2s, AppEnd::signalled(SIGSEGV), place_told("77 6"), {} },
        { 5min, AppEnd::exited(0), "", {} },
    };
    EXPECT_EQ(watch_app(system, { "--minimized" }, 4242), AppEnd::exited(0));

    ASSERT_EQ(system.started.size(), 3u);
    EXPECT_EQ(system.started[0].arguments, (std::vector<std::string> { "--minimized" }));
    EXPECT_EQ(system.started[0].handover.restarts, 0);
    EXPECT_EQ(system.started[0].handover.seal_line, "");
    for (std::size_t again : { 1u, 2u }) {
        EXPECT_EQ(system.started[again].arguments, (std::vector<std::string> { "--minimized", "--hidden" }));
        EXPECT_EQ(system.started[again].handover.restarts, static_cast<int>(again));
        EXPECT_EQ(system.started[again].handover.seal_line, R"(0 {"app":"Game","ended":false})");
    }
    EXPECT_EQ(system.started[1].handover.place_line, "77 4");
    EXPECT_EQ(system.started[2].handover.place_line, "77 6");
    for (ScriptedSystem::Started const& start : system.started)
        EXPECT_EQ(start.handover.user_start_ms, 4242u);
    EXPECT_EQ(system.waits, (std::vector<std::chrono::milliseconds> { 0ms, 1s }));
}

TEST(WatchLoop, TheEndsOfTheAppPassOnToTheWatcher)
{
    struct Case {
        char const* what;
        ScriptedSystem::Run run;
        AppEnd watcher_ends;
    };
    Case const cases[] = {
        { "Quit", { 10s, AppEnd::exited(0), "", {} }, AppEnd::exited(0) },
        { "a failed start", { 1s, AppEnd::exited(101), "", {} }, AppEnd::exited(101) },
        { "asked to end, the app taking it", { 10s, AppEnd::signalled(SIGTERM), "", SIGTERM }, AppEnd::signalled(SIGTERM) },
        { "asked to end, the app quitting", { 10s, AppEnd::exited(0), "", SIGINT }, AppEnd::exited(0) },
        { "asked to end as the app was killed", { 10s, AppEnd::signalled(SIGKILL), "", SIGHUP }, AppEnd::signalled(SIGHUP) },
    };
    for (Case const& c : cases) {
        ScriptedSystem system;
        system.runs = { c.run };
        EXPECT_EQ(watch_app(system, {}, 1), c.watcher_ends) << c.what;
        EXPECT_EQ(system.started.size(), 1u) << c.what;
        EXPECT_TRUE(system.waits.empty()) << c.what;
    }
}

TEST(WatchLoop, ARequestToEndDuringTheLongestWaitEndsTheWatcherThereWithoutAnotherStart)
{
    ScriptedSystem system;
    // Eight faults, each soon after its start: the waits grow to the longest.
    for (int run = 0; run < 8; ++run)
        system.runs.push_back({ 100ms, AppEnd::signalled(SIGABRT), "", {} });
    system.request_in_wait = { 8, SIGTERM };
    EXPECT_EQ(watch_app(system, { "--hidden" }, 1), AppEnd::signalled(SIGTERM));
    EXPECT_EQ(system.waits, (std::vector<std::chrono::milliseconds> { 0ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s }));
    EXPECT_EQ(system.started.size(), 8u);
}

TEST(WatchLoop, ARequestThatComesAfterTheAppEndedIsTakenBeforeTheNextStart)
{
    // The checks: 1 before the first start, 2 once the app ended, 3 after the wait, before
    // the next start. A request that arrives between the wait and the next start (or that
    // was pending, held, when the wait ended) is seen at the third.
    for (int const check : { 2, 3 }) {
        ScriptedSystem system;
        system.runs = { { 100ms, AppEnd::signalled(SIGKILL), "", {} } };
        system.request_at_check = { check, SIGTERM };
        EXPECT_EQ(watch_app(system, {}, 1), AppEnd::signalled(SIGTERM)) << "at check " << check;
        EXPECT_EQ(system.started.size(), 1u) << "at check " << check;
    }
}

TEST(WatchLoop, WithoutProcessesTheFirstStartRunsTheAppHereAndALaterOneTriesAgain)
{
    {
        ScriptedSystem system;
        system.failing_starts = { 1 };
        EXPECT_EQ(watch_app(system, { "--hidden" }, 1), AppEnd::exited(k_app_program_not_run));
        EXPECT_EQ(system.ran_here, (std::vector<std::string> { "--hidden" }));
        EXPECT_TRUE(system.started.empty());
    }
    {
        ScriptedSystem system;
        system.failing_starts = { 2, 3 };
        system.runs = { { 100ms, AppEnd::signalled(SIGKILL), "", {} }, { 1h, AppEnd::exited(0), "", {} } };
        EXPECT_EQ(watch_app(system, {}, 1), AppEnd::exited(0));
        EXPECT_EQ(system.ran_here, std::nullopt);
        EXPECT_EQ(system.waits,
            (std::vector<std::chrono::milliseconds> { 0ms, k_retry_start_after, k_retry_start_after }));
        ASSERT_EQ(system.started.size(), 2u);
        EXPECT_EQ(system.started[1].handover.restarts, 1);
    }
    {
        // Asked to end while it waits to try again.
        ScriptedSystem system;
        system.failing_starts = { 2 };
        system.runs = { { 100ms, AppEnd::signalled(SIGKILL), "", {} } };
        system.request_in_wait = { 2, SIGINT };
        EXPECT_EQ(watch_app(system, {}, 1), AppEnd::signalled(SIGINT));
        EXPECT_EQ(system.started.size(), 1u);
    }
}

}
}
