// The poller's passes on the recording backend (tests/app/desktop/poller_passes.h): what the
// guard's answers make of the seal window, notifications, the tray and the countdown.

#include "tests/app/desktop/poller_passes.h"

#include "app/desktop/notifications.h"
#include "app/desktop/tray_handlers.h"
#include "core/engine/event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::FakeWindow;
using test::PollerPasses;
using test::picture_of;
using test::k_t;
using test::k_up;

TEST_F(PollerPasses, EachPassReportsTheDesktopThenAsksForTheEventsAfterTheLastOneSeen)
{
    // From before the app started: not brought up again.
    push_event(guard, Event { EventType::Sealed, "Earlier", 0 });
    pass();
    EXPECT_EQ(requests, (std::vector<std::string> {
        R"({"frontPid":4242,"idleMs":1500,"type":"report","visiblePids":[4242,17]})",
        R"({"since":18446744073709551615,"type":"status"})",
    }));
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(tray->tooltips, (std::vector<std::string> { "Dorv: 15 min in the bank" }));

    front_pid.reset();
    visible_pids.clear();
    idle_ms = 0;
    push_event(guard, Event { EventType::Sealed, "Game", 0 });
    guard.saved.bank.bank_ms = 960000;
    pass();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2], R"({"frontPid":null,"idleMs":0,"type":"report","visiblePids":[]})");
    EXPECT_EQ(requests[3], R"({"since":1,"type":"status"})");
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Game&ended=0&card=1");
    EXPECT_EQ(tray->tooltips, (std::vector<std::string> { "Dorv: 15 min in the bank", "Dorv: 16 min in the bank" }));

    // Nothing new: asked from the newest again; the tooltip the icon has is not handed over
    // again, nor is the countdown, closed, asked about: the main thread sleeps on.
    std::size_t const windows = backend().windows.size();
    pass();
    EXPECT_EQ(requests.back(), R"({"since":2,"type":"status"})");
    EXPECT_EQ(tray->tooltips.size(), 2u);
    EXPECT_EQ(backend().windows.size(), windows);
    guard.saved.bank.bank_ms = 1020000;
    pass();
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 17 min in the bank");
    // Now and then all the same, for a tray that could not show the icon before.
    for (int i = 0; i < k_tooltip_again_after_passes; ++i)
        pass();
    EXPECT_EQ(tray->tooltips.size(), 4u);
}

TEST_F(PollerPasses, EventsBecomeTheSealWindowOrANotification)
{
    struct Case {
        Event event;
        std::string seal_address; // empty: no seal window
        std::string notification; // empty: none
    } const cases[] = {
        { { EventType::Sealed, "Closed Game", 0 }, "dorv://app/seal.html?app=Closed%20Game&ended=0&card=1", "" },
        { { EventType::Ended, "Spent Game", 0 }, "dorv://app/seal.html?app=Spent%20Game&ended=1&card=1", "" },
        { { EventType::Warning, "Warned Chat", 60000 }, "", "Warned Chat closes in 1 minute." },
        { { EventType::Unsealed, "Freed Notes", 0 }, "", "Freed Notes is unsealed." },
    };
    pass();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.event.app);
        push_event(guard, c.event);
        pass();
        EXPECT_EQ(shell().has_window("seal"), !c.seal_address.empty());
        if (!c.seal_address.empty()) {
            EXPECT_EQ(shell().page_address("seal"), c.seal_address);
        }
        if (!c.notification.empty()) {
            EXPECT_TRUE(notification_shown(c.notification));
        }
        shell().close_window("seal");
    }
}

// A guard started again numbers its events from 1. Whatever the new run recorded is new to the
// app, also when passes failed while it was down, and when it recorded more events than the app
// had seen of the run before (the app then asks after a number below its seal).
TEST_F(PollerPasses, AGuardStartedAgainHasEveryEventOfItsNewRunShown)
{
    struct Case {
        char const* name;
        bool failed_between;
        int unseals_after_the_seal;
    } const cases[] = {
        { "at once", false, 0 },
        { "after failed passes", true, 0 },
        { "more events than seen", false, 4 },
        { "more events than seen, after failed passes", true, 4 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard has run for an hour; the app sees three programs closed.
        Engine const earlier = guard;
        guard.started_after_boot_ms = k_up - 3600000;
        pass();
        for (char const* app : { "Old 1", "Old 2", "Old 3" })
            push_event(guard, Event { EventType::Sealed, app, 0 });
        pass();
        shell().close_window("seal");
        ASSERT_EQ(state.last_seq, 3u);

        guard_down = c.failed_between;
        if (c.failed_between)
            pass();
        guard_down = false;
        guard = new_engine(guard.saved);
        guard.started_after_boot_ms = k_up - 2000;
        push_event(guard, Event { EventType::Sealed, "Restart Game", 0 });
        std::vector<std::string> unsealed;
        for (int i = 1; i <= c.unseals_after_the_seal; ++i) {
            std::string const app = std::string(c.name) + " " + std::to_string(i);
            push_event(guard, Event { EventType::Unsealed, app, 0 });
            unsealed.push_back(unsealed_text(app));
        }
        pass();
        EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Restart%20Game&ended=0&card=1");
        EXPECT_EQ(state.last_seq, 1u + unsealed.size());
        // Each once: the notifications come in the order they were sent.
        std::string const done = std::string(c.name) + " done";
        send_notification(done);
        ASSERT_TRUE(notification_shown(done));
        std::vector<std::string> const shown = shown_notifications();
        for (std::string const& text : unsealed)
            EXPECT_EQ(std::count(shown.begin(), shown.end(), text), 1) << text;

        // The passes after go on from the new run's numbers.
        shell().close_window("seal");
        push_event(guard, Event { EventType::Ended, "Later Game", 0 });
        pass();
        EXPECT_EQ(requests.back(), R"({"since":)" + std::to_string(1 + unsealed.size()) + R"(,"type":"status"})");
        EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Later%20Game&ended=1&card=1");
        shell().close_window("seal");
        guard = earlier;
        state = PollerState {};
        poller_started(10s);
    }
}

// The app started again after a fault, from the place the start before it had reached: what
// the guard recorded while the app started again is shown once, nothing before it again, and
// the watcher is told each new place, only when it moved.
TEST_F(PollerPasses, AnAppStartedAgainShowsWhatCameWhileItStartedAndTellsEachNewPlace)
{
    guard.started_after_boot_ms = k_up - 3600000;
    for (char const* app : { "Seen 1", "Seen 2", "Seen 3" })
        push_event(guard, Event { EventType::Sealed, app, 0 });
    push_event(guard, Event { EventType::Sealed, "Gap Game", 0 });
    push_event(guard, Event { EventType::Unsealed, "Gap Notes", 0 });
    std::vector<PollerPlace> told_places;
    PollerCarry const carry { PollerPlace { k_up - 3600000, 3 }, [&](PollerPlace const& place) { told_places.push_back(place); } };
    std::optional<PollerPlace> told = carry.from;
    carry_on_from(state, *carry.from);
    auto const poll = [&] {
        pass();
        tell_place_moved(state, carry, told);
    };

    poll();
    EXPECT_EQ(requests[1], R"({"since":3,"type":"status"})");
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Gap%20Game&ended=0&card=1");
    EXPECT_EQ(told_places, (std::vector<PollerPlace> { { k_up - 3600000, 5 } }));
    shell().close_window("seal");
    // At rest: nothing shown again, nothing told.
    poll();
    poll();
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(told_places.size(), 1u);
    send_notification("rest done");
    ASSERT_TRUE(notification_shown("rest done"));
    std::vector<std::string> const shown = shown_notifications();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), unsealed_text("Gap Notes")), 1);

    // The guard started again since, before this start of the app: its old events stay its own,
    // and the watcher hears of the new run.
    guard = new_engine(guard.saved);
    guard.started_after_boot_ms = k_up - 60000;
    push_event(guard, Event { EventType::Sealed, "Other Run Game", 0 });
    state = PollerState {};
    poller_started(10s);
    carry_on_from(state, PollerPlace { k_up - 3600000, 5 });
    told = PollerPlace { k_up - 3600000, 5 };
    poll();
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(told_places.back(), (PollerPlace { k_up - 60000, 1 }));

    // Unwatched: nothing to tell to.
    push_event(guard, Event { EventType::Sealed, "Unwatched Game", 0 });
    std::optional<PollerPlace> none;
    pass();
    tell_place_moved(state, PollerCarry {}, none);
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Unwatched%20Game&ended=0&card=1");
}

// The guard that starts after the app (or is not answering yet when it starts): the program it
// closes as the session starts is shown; a guard that ran long before the app keeps its old
// events to itself.
TEST_F(PollerPasses, AGuardStartedAfterTheAppHasItsFirstEventsShown)
{
    guard_down = true;
    pass();
    at(40s);
    pass();
    guard_down = false;
    guard.started_after_boot_ms = k_up - 3000;
    push_event(guard, Event { EventType::Sealed, "Session Game", 0 });
    push_event(guard, Event { EventType::Unsealed, "Session Notes", 0 });
    at(41s);
    pass();
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Session%20Game&ended=0&card=1");
    EXPECT_TRUE(notification_shown("Session Notes is unsealed."));
    EXPECT_EQ(state.last_seq, 2u);
    shell().close_window("seal");
    pass();
    EXPECT_FALSE(shell().has_window("seal")) << "not shown twice";

    // Started with the app, a few seconds before its poller, and answering only after its first
    // pass: the same.
    state = PollerState {};
    poller_started(2s);
    guard = new_engine(guard.saved);
    guard.started_after_boot_ms = k_up - 2s / 1ms - 9000;
    push_event(guard, Event { EventType::Sealed, "Login Game", 0 });
    guard_down = true;
    pass();
    guard_down = false;
    pass();
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Login%20Game&ended=0&card=1");
    shell().close_window("seal");

    // Started a few seconds before the app and answering its first pass: what it recorded was
    // before the app.
    state = PollerState {};
    poller_started(2s);
    guard = new_engine(guard.saved);
    guard.started_after_boot_ms = k_up - 4000;
    push_event(guard, Event { EventType::Sealed, "Before Game", 0 });
    pass();
    pass();
    EXPECT_FALSE(shell().has_window("seal"));

    // Running long before the app, also with failed passes first: its old events stay dropped.
    state = PollerState {};
    poller_started(10s);
    guard = new_engine(guard.saved);
    guard.started_after_boot_ms = k_up - 3600000;
    push_event(guard, Event { EventType::Sealed, "Old Game", 0 });
    guard_down = true;
    pass();
    guard_down = false;
    pass();
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(state.last_seq, 1u);
}

// The app's start is its process's, not its poller's: a guard started in the moment between
// them (loading the toolkit, making the tray icon) has its first closure shown.
TEST_F(PollerPasses, AGuardStartedInTheAppsFirstSecondHasItsFirstClosureShown)
{
    struct Case {
        char const* name;
        std::chrono::milliseconds guard_after_app;
        bool shown;
    } const cases[] = {
        { "with the app", 0ms, true },
        { "as the app loads", 300ms, true },
        { "as the poller starts", 600ms, true },
        { "just before the app", -200ms, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        state = PollerState {};
        poller_started(0s, 600ms);
        guard = new_engine(guard.saved);
        guard.started_after_boot_ms = *state.app_started + static_cast<u64>(c.guard_after_app.count());
        push_event(guard, Event { EventType::Sealed, "Login Game", 0 });
        pass();
        EXPECT_EQ(shell().has_window("seal"), c.shown);
        shell().close_window("seal");
    }
}

// A time sync (or the user) sets the wall clock back or on, by seconds or minutes, between the
// guard's start and the app's, or between the program the guard closed and the app's start: the
// app still tells the guard that ran before it from one that started after, so an old seal never
// shows again and a new one always does.
TEST_F(PollerPasses, AClockSetBackOrOnDecidesNothing)
{
    struct Case {
        char const* name;
        std::int64_t guard_after_app_ms; // on the clock since boot
        bool failed_first;             // the app's first passes found no guard
        bool shown;
    } const cases[] = {
        { "guard an hour before the app", -3600000, false, false },
        { "guard an hour before, answering late", -3600000, true, false },
        { "guard a minute before the app", -60000, true, false },
        { "guard a second after the app", 1000, false, true },
        { "guard a minute after, answering late", 60000, true, true },
    };
    for (std::int64_t const step_ms : { -30000, -600000, 30000, 600000 }) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", the clock moved " + std::to_string(step_ms / 1000) + " s");
            state = PollerState {};
            poller_started(1s);
            guard = new_engine(guard.saved);
            guard.started_after_boot_ms = static_cast<u64>(static_cast<std::int64_t>(*state.app_started) + c.guard_after_app_ms);
            // The guard closes a program, then the clock is set, and the app asks.
            wall = k_t;
            push_event(guard, Event { EventType::Sealed, "Game", 0 });
            wall = static_cast<u64>(static_cast<std::int64_t>(k_t) + step_ms);
            guard_down = c.failed_first;
            if (c.failed_first)
                pass();
            guard_down = false;
            pass();
            EXPECT_EQ(shell().has_window("seal"), c.shown);
            shell().close_window("seal");
            // Asked again, the same run: nothing shows twice.
            pass();
            EXPECT_FALSE(shell().has_window("seal"));
        }
    }
}

TEST_F(PollerPasses, AGuardThatIsDownTurnsTheTrayAmberAndClosesTheCountdownUntilItIsBack)
{
    guard.saved.visits = { Visit { "Game", false, std::nullopt, 60000, false, k_t } };
    pass();
    FakeWindow* timer = native("timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->shown);
    EXPECT_TRUE(tray->pictures.empty()) << "the resting picture is the one the icon starts with";

    guard_down = true;
    pass();
    EXPECT_EQ(tray->tooltips.back(), "Dorv: Dorv Guard isn't running");
    EXPECT_FALSE(shell().has_window("timer"));
    ASSERT_EQ(tray->pictures.size(), 1u);
    EXPECT_EQ(tray->pictures[0].pixels, picture_of(TrayState::GuardDown));
    pass();
    EXPECT_EQ(tray->pictures.size(), 1u) << "the same picture is not set again";

    // What happened while it was down is asked for from the last event seen.
    guard_down = false;
    push_event(guard, Event { EventType::Sealed, "Game", 0 });
    pass();
    EXPECT_EQ(requests.back(), R"({"since":0,"type":"status"})");
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Game&ended=0&card=1");
    EXPECT_TRUE(shell().has_window("timer"));
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 15 min in the bank");
    ASSERT_EQ(tray->pictures.size(), 2u);
    EXPECT_EQ(tray->pictures[1].pixels, context().default_window_icon->pixels);
}

TEST_F(PollerPasses, AnAnswerTooLargeToReadLeavesWhatTheDesktopShows)
{
    // A low bank with a visit: the countdown, the low bank's picture and a seal window kept
    // ready, all of which a guard that is down would undo.
    guard.saved.prefs.seal_style = SealStyle::Full;
    guard.saved.bank.bank_ms = 200000;
    guard.saved.visits = { Visit { "Game", false, std::nullopt, 60000, false, k_t } };
    guard.playing = { "Game" };
    at(10min);
    pass();
    ASSERT_TRUE(shell().has_window("timer"));
    ASSERT_TRUE(shell().has_window("seal-spare"));
    ASSERT_EQ(tray->pictures.size(), 1u);
    EXPECT_EQ(tray->pictures[0].pixels, picture_of(TrayState::BankLow));
    std::size_t const windows = backend().windows.size();

    answer_too_large = true;
    guard.saved.bank.bank_ms = 900000;
    guard.saved.visits.clear();
    push_event(guard, Event { EventType::Sealed, "Flood Game", 0 });
    pass();
    pass();
    EXPECT_EQ(tray->tooltips.back(), "Dorv: Dorv Guard's answer was too large to read");
    EXPECT_TRUE(shell().has_window("timer"));
    EXPECT_TRUE(shell().has_window("seal-spare"));
    EXPECT_EQ(backend().windows.size(), windows);
    EXPECT_EQ(tray->pictures.size(), 1u);

    // Still asked for from the same event, so a seal that was waiting comes.
    answer_too_large = false;
    pass();
    EXPECT_EQ(requests.back(), R"({"since":0,"type":"status"})");
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Flood%20Game&ended=0&card=0");
    EXPECT_FALSE(shell().has_window("timer"));
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 15 min in the bank");
}

TEST_F(PollerPasses, TheSealWindowIsKeptReadyWhileASealIsLikelyAndLetGoAfter)
{
    guard.saved.prefs.seal_style = SealStyle::Full;
    // The first minutes after start-up, with nothing else pointing to a seal.
    pass();
    FakeWindow* const spare = native("seal-spare");
    ASSERT_NE(spare, nullptr);
    EXPECT_TRUE(spare->spec.full_screen);
    EXPECT_FALSE(shell().visible("seal-spare"));
    at(k_start_up_watch - 1s);
    pass();
    EXPECT_EQ(native("seal-spare"), spare) << "kept, not made again";
    at(k_start_up_watch);
    pass();
    EXPECT_FALSE(shell().has_window("seal-spare"));

    // A visit in its last minute: one is made ready again, and the seal takes it.
    guard.saved.visits = { Visit { "Game", false, 120000, 60000, false, k_t } };
    guard.playing = { "Game" };
    at(10min);
    pass();
    FakeWindow* const again = native("seal-spare");
    ASSERT_NE(again, nullptr);
    push_event(guard, Event { EventType::Ended, "Game", 0 });
    guard.saved.visits.clear();
    pass();
    EXPECT_EQ(native("seal"), again);
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Game&ended=1&card=0");
    EXPECT_FALSE(shell().has_window("seal-spare")) << "no seal is likely any more";

    // The visit is over: once the seal window has gone, none is made ready.
    shell().close_window("seal");
    backend().run_idle();
    pass();
    EXPECT_FALSE(shell().has_window("seal-spare"));
    EXPECT_TRUE(backend().windows.empty());
}

TEST_F(PollerPasses, WorkTheMainThreadRefusedIsAskedForAgainInTheNextPass)
{
    guard.saved.prefs.seal_style = SealStyle::Full;
    pass();
    ASSERT_TRUE(shell().has_window("seal-spare"));

    // Past the first minutes and away from the keyboard: the spare is to go and the idle picture
    // to come, but the loop refuses the work (it is ending).
    at(10min);
    idle_ms = 120000;
    backend().refuse_posts = true;
    std::thread([this] { pass(); }).join();
    EXPECT_TRUE(tray->pictures.empty());
    EXPECT_TRUE(shell().has_window("seal-spare"));

    backend().refuse_posts = false;
    pass();
    ASSERT_EQ(tray->pictures.size(), 1u);
    EXPECT_EQ(tray->pictures[0].pixels, picture_of(TrayState::Idle));
    EXPECT_FALSE(shell().has_window("seal-spare"));
}

}
}
