// The poller's passes on the recording backend: a guard engine answers through the guard's own
// status writer, the desktop's readings and the clock are the test's, and the windows, tray icon
// and notifications are recorded. Runs on the test's thread, which is the shell's main thread.

#include "app/desktop/poller.h"

#include "app/desktop/notifications.h"
#include "app/desktop/poller_pictures.h"
#include "app/desktop/tray_handlers.h"
#include "app/guard_link/guard_client.h"
#include "core/engine/clock_reading.h"
#include "core/engine/event_log.h"
#include "core/engine/status.h"
#include "tests/app/desktop/recording_shell.h"
#include "tests/app/desktop/system_stand_ins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::FakeWindow;

constexpr u64 k_t = 1714550400000;

struct RecordingTray final : TrayIcon {
    std::vector<std::string> tooltips;
    std::vector<RgbaImage> pictures;
    void set_tooltip(std::string const& text) override { tooltips.push_back(text); }
    void set_picture(RgbaImage const& picture) override { pictures.push_back(picture); }
};

std::vector<std::uint8_t> picture_of(TrayState state) { return bytes_of_picture(tray_picture_png(state)); }

class PollerPasses : public RecordingShellTest {
protected:
    PollerPasses()
    {
        shell().add_tray_icon(std::string(k_tray_id), tray);
        context().default_window_icon = RgbaImage { 1, 1, { 1, 2, 3, 4 } };
        Saved& saved = guard.saved;
        saved.bank.day = "2024-05-01";
        saved.bank.bank_ms = 900000;
        saved.prefs.seal_style = SealStyle::Card;
        set_clock(guard, 60, 0);
        now = m_start + 10s;
        poller_started(10s);
    }

    // The poller started `ago` before now: on the steady clock, and on the wall clock the guard
    // answers on (at k_t).
    void poller_started(std::chrono::steady_clock::duration ago)
    {
        state.started = now - ago;
        state.started_at_ms = k_t - static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(ago).count());
    }

    // One pass, as the poller thread makes it.
    void pass() { poll_once(AppHandle(shell()), state, desktop, exchange, now); }

    // The clock: the time since the poller started.
    void at(std::chrono::steady_clock::duration since_start) { now = m_start + since_start; }

    FakeWindow* native(std::string_view label) { return recorded(label); }

    // The guard as the passes find it.
    Engine guard = new_engine(Saved {});
    bool guard_down { false };
    bool answer_too_large { false };
    // The requests sent, as written.
    std::vector<std::string> requests;

    // The desktop as the passes read it.
    std::optional<std::uint32_t> front_pid { 4242 };
    std::vector<std::uint32_t> visible_pids { 4242, 17 };
    std::uint32_t idle_ms { 1500 };
    // The second reading of a pass, when it differs from the first (the user came back).
    std::optional<std::uint32_t> idle_ms_later;
    int idle_readings { 0 };
    DesktopReadings desktop {
        .foreground_pid = [this] { return front_pid; },
        .visible_pids = [this] { return visible_pids; },
        .idle_ms = [this] { return ++idle_readings % 2 == 0 && idle_ms_later ? *idle_ms_later : idle_ms; },
    };

    GuardExchange exchange = [this](json::Value const& request) -> Result<json::Value> {
        requests.push_back(json::write_compact(request));
        if (guard_down)
            return Result<json::Value>::failure(std::string(k_guard_not_running));
        json::Value const* since = request.find("since");
        if (since == nullptr)
            return json::Value();
        if (answer_too_large)
            return Result<json::Value>::failure(std::string(k_reply_too_large));
        return status_reply(guard, since->as_uint(), k_t, 0);
    };

    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    PollerState state;
    std::chrono::steady_clock::time_point now;

private:
    // Any point will do: the clock is never read.
    std::chrono::steady_clock::time_point const m_start { std::chrono::hours(1000) };
};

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

// The app's poller hands the report to its connection to go out ahead of the status question;
// the pass reads the answer the same either way.
TEST_F(PollerPasses, TheReportGoesOutAheadOfTheStatusQuestion)
{
    GuardSendAhead const send_ahead = [this](json::Value const& request) {
        requests.push_back("ahead " + json::write_compact(request));
    };
    auto ahead_pass = [&] { poll_once(AppHandle(shell()), state, desktop, exchange, now, send_ahead); };
    ahead_pass();
    push_event(guard, Event { EventType::Sealed, "Game", 0 });
    ahead_pass();
    EXPECT_EQ(requests, (std::vector<std::string> {
        R"(ahead {"frontPid":4242,"idleMs":1500,"type":"report","visiblePids":[4242,17]})",
        R"({"since":18446744073709551615,"type":"status"})",
        R"(ahead {"frontPid":4242,"idleMs":1500,"type":"report","visiblePids":[4242,17]})",
        R"({"since":0,"type":"status"})",
    }));
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Game&ended=0&card=1");
}

// The tray's picture reads the idle time again at the end of a pass, as the steps before may
// have taken a while; one far below the idle mark is not read again.
TEST_F(PollerPasses, TheIdleTimeIsReadAgainForTheTrayOnlyWhenItMayHaveMadeTheUserIdle)
{
    pass();
    EXPECT_EQ(idle_readings, 1);
    EXPECT_TRUE(tray->pictures.empty());

    idle_ms = 120000;
    idle_readings = 0;
    pass();
    EXPECT_EQ(idle_readings, 2);
    ASSERT_EQ(tray->pictures.size(), 1u);
    EXPECT_EQ(tray->pictures.back().pixels, picture_of(TrayState::Idle));

    // Back at the keyboard while the pass ran: the report said idle, the tray does not.
    idle_ms_later = 200;
    idle_readings = 0;
    pass();
    EXPECT_EQ(idle_readings, 2);
    ASSERT_EQ(tray->pictures.size(), 2u);
    EXPECT_EQ(tray->pictures.back().pixels, context().default_window_icon->pixels);
    EXPECT_EQ(requests[requests.size() - 2], R"({"frontPid":4242,"idleMs":120000,"type":"report","visiblePids":[4242,17]})");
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
        guard.started_at = k_t - 3600000;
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
        guard.started_at = k_t - 2000;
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
    guard.started_at = k_t - 3000;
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
    guard.started_at = k_t - 2s / 1ms - 9000;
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
    guard.started_at = k_t - 4000;
    push_event(guard, Event { EventType::Sealed, "Before Game", 0 });
    pass();
    pass();
    EXPECT_FALSE(shell().has_window("seal"));

    // Running long before the app, also with failed passes first: its old events stay dropped.
    state = PollerState {};
    poller_started(10s);
    guard = new_engine(guard.saved);
    guard.started_at = k_t - 3600000;
    push_event(guard, Event { EventType::Sealed, "Old Game", 0 });
    guard_down = true;
    pass();
    guard_down = false;
    pass();
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(state.last_seq, 1u);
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
