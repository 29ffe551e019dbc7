// What a pass of the poller asks at rest: the report goes out with the status question, the
// idle time is read a second time only where it could change the tray's picture, and the main
// thread is left asleep.

#include "tests/app/desktop/poller_passes.h"

#include "core/engine/event_log.h"

#include <gtest/gtest.h>

namespace dorv::app {
namespace {

using test::PollerPasses;
using test::picture_of;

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

// Each thing a pass hands to the main thread wakes it, and the poller waits for it: at rest the
// only one is the unchanged tooltip, handed over again for a tray that could not show the icon
// before, once a minute and not every few seconds.
TEST_F(PollerPasses, AtRestTheMainThreadIsWokenOnceAMinute)
{
    poller_started(std::chrono::minutes(10));
    pass();
    std::size_t const tooltips = tray->tooltips.size();
    std::size_t const windows = backend().windows.size();
    for (int second = 1; second < 60; ++second)
        pass();
    EXPECT_EQ(tray->tooltips.size(), tooltips);
    pass();
    EXPECT_EQ(tray->tooltips.size(), tooltips + 1);
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 15 min in the bank");
    EXPECT_TRUE(tray->pictures.empty());
    EXPECT_EQ(backend().windows.size(), windows);
}

}
}
