// The poller's passes end to end under Xvfb: the real probe, the real guard client against a
// fake guard on 127.0.0.1:47913 (private network namespace), a stand-in notification service
// on the private session bus, the real seal and countdown windows, and a recording tray icon.

#include "app/desktop/poller.h"
#include "app/system/activity_probe.h"
#include "app/guard_link/guard_client.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

using wintest::shared_shell;
using wintest::spin_until;

struct RecordingTray final : TrayIcon {
    std::vector<std::string> tooltips;
    std::vector<RgbaImage> pictures;
    void set_tooltip(std::string const& text) override { tooltips.push_back(text); }
    void set_picture(RgbaImage const& picture) override { pictures.push_back(picture); }
};

std::array<std::uint8_t, 4> pixel(RgbaImage const& image, int x, int y)
{
    std::size_t const at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
    return { image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3] };
}

// What the poller asked the guard: the open pages ask for a bare snapshot on their own
// (since the largest safe number) at times of their own, and are left out.
std::vector<std::string> poller_lines(wintest::FakeGuard const& guard)
{
    std::vector<std::string> lines = guard.lines();
    std::erase_if(lines, [](std::string const& line) { return line.find(R"("since":9007199254740991)") != std::string::npos; });
    return lines;
}

json::Value parsed(std::string const& line)
{
    Result<json::Value> value = json::parse(line);
    return value.ok() ? value.value() : json::Value();
}

class Poller : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(guard.listening()) << "port 47913 is taken: run in a private network namespace";
        shared_shell().add_tray_icon("dorv", tray);
    }

    // One pass on a thread of its own, as the poller thread runs it, after some input so the
    // user does not count as idle.
    void pass()
    {
        ASSERT_EQ(std::system("xdotool mousemove 30 30"), 0);
        wintest::run_beside_loop([&] {
            poll_once(AppHandle(shared_shell()), state, readings_of(probe),
                [](json::Value const& request) { return guard_exchange(request); }, std::chrono::steady_clock::now());
        });
    }

    wintest::FakeGuard guard;
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    PollerState state;
    ActivityProbe probe;
};

TEST_F(Poller, EventsBecomeSealWindowsNotificationsTrayAndCountdown)
{
    wintest::NotificationRecorder notifications;
    ASSERT_TRUE(notifications.running()) << "the stand-in notification service did not start";
    Shell& shell = shared_shell();

    // First answer: its events are from before this run and are dropped.
    guard.set_status_reply(R"({"ok":true,"data":{"events":[{"type":"sealed","app":"Old"}],"seq":5,
        "snapshot":{"bankMs":600000,"prefs":{}}}})");
    pass();
    std::vector<std::string> lines = poller_lines(guard);
    ASSERT_EQ(lines.size(), 2u);
    json::Value const report = parsed(lines[0]);
    ASSERT_TRUE(report.is_object()) << lines[0];
    EXPECT_EQ(report.find("type")->as_string(), "report");
    EXPECT_TRUE(report.find("idleMs")->is_uint());
    EXPECT_TRUE(report.find("visiblePids")->is_array());
    ASSERT_NE(report.find("frontPid"), nullptr);
    EXPECT_EQ(lines[1], R"({"since":18446744073709551615,"type":"status"})");
    EXPECT_EQ(gtk_window_of(shell, "seal"), nullptr);
    EXPECT_EQ(gtk_window_of(shell, "timer"), nullptr);
    EXPECT_EQ(tray->tooltips, (std::vector<std::string> { "Dorv: 10 min in the bank" }));
    EXPECT_TRUE(tray->pictures.empty()); // still the resting picture

    // Second answer: a program closed, a warning, a low bank and an open visit.
    guard.set_status_reply(R"({"ok":true,"data":{"events":[{"type":"sealed","app":"Steam"},
        {"type":"warning","app":"Discord","leftMs":60000}],"seq":7,
        "snapshot":{"bankMs":200000,"prefs":{"sealStyle":"card"},"visits":[{"app":"Steam","leftMs":100000}]}}})");
    pass();
    lines = poller_lines(guard);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], R"({"since":5,"type":"status"})");
    ASSERT_NE(gtk_window_of(shell, "seal"), nullptr);
    EXPECT_EQ(shell.page_address("seal"), "dorv://app/seal.html?app=Steam&ended=0&card=1");
    ASSERT_NE(gtk_window_of(shell, "timer"), nullptr);
    EXPECT_TRUE(spin_until([&] {
        auto const where = wintest::x_geometry(gtk_window_of(shell, "timer"));
        return where && where->viewable && where->x == 1048 && where->y == 16;
    }));
    // Notifications go out from a thread of their own.
    ASSERT_TRUE(spin_until([&] { return notifications.notices().size() == 1; }, std::chrono::seconds(30)));
    auto const notice = notifications.notices().front();
    EXPECT_EQ(notice.app_name, "Dorv");
    EXPECT_EQ(notice.summary, "Dorv");
    EXPECT_EQ(notice.body, "Discord closes in 1 minute.");
    EXPECT_EQ(notice.icon, "");
    EXPECT_EQ(notice.actions, 0u);
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 3 min in the bank");
    ASSERT_EQ(tray->pictures.size(), 1u);
    EXPECT_EQ(tray->pictures[0].width, 32);
    EXPECT_EQ(tray->pictures[0].height, 32);
    EXPECT_EQ(pixel(tray->pictures[0], 20, 16), (std::array<std::uint8_t, 4> { 0x92, 0x29, 0x30, 0xFF })); // dark red iris
    EXPECT_EQ(pixel(tray->pictures[0], 0, 0)[3], 0); // transparent corner

    // An away period that has counted all its minutes: the question, once.
    shell.close_window("seal");
    guard.set_status_reply(R"({"ok":true,"data":{"events":[],"seq":7,
        "snapshot":{"bankMs":200000,"away":{"from":1000,"minutes":5,"countedMs":300000},"prefs":{"notify":false}}}})");
    pass();
    EXPECT_EQ(shell.page_address("seal"), "dorv://app/seal.html?away=1&card=0");
    shell.close_window("seal");
    pass();
    EXPECT_EQ(gtk_window_of(shell, "seal"), nullptr);
    EXPECT_NE(gtk_window_of(shell, "timer"), nullptr);
    EXPECT_EQ(tray->pictures.size(), 1u); // the same state: not set again

    // The guard goes away.
    guard.stop();
    pass();
    EXPECT_EQ(tray->tooltips.back(), "Dorv: Dorv Guard isn't running");
    EXPECT_EQ(gtk_window_of(shell, "timer"), nullptr);
    ASSERT_EQ(tray->pictures.size(), 2u);
    EXPECT_EQ(pixel(tray->pictures[1], 20, 16), (std::array<std::uint8_t, 4> { 0xF5, 0xB7, 0x60, 0xFF })); // amber
    EXPECT_EQ(state.last_seq, 7u);
    EXPECT_EQ(notifications.notices().size(), 1u);

    // A restarted guard numbers its events from 1 again: asked from the old number once, and,
    // its number below it, at once again for every event of its run; then from its own. The
    // tray goes back to the app's own icon.
    wintest::FakeGuard restarted;
    ASSERT_TRUE(restarted.listening());
    restarted.set_status_reply(R"({"ok":true,"data":{"events":[],"seq":1,"snapshot":{"bankMs":600000}}})");
    pass();
    pass();
    lines = poller_lines(restarted);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], R"({"since":7,"type":"status"})");
    EXPECT_EQ(lines[2], R"({"since":0,"type":"status"})");
    EXPECT_EQ(lines[4], R"({"since":1,"type":"status"})");
    ASSERT_EQ(tray->pictures.size(), 3u);
    ASSERT_TRUE(shell.context().default_window_icon.has_value());
    EXPECT_EQ(tray->pictures[2].pixels, shell.context().default_window_icon->pixels);
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 10 min in the bank");
}

TEST_F(Poller, AnAnswerTooLargeToReadIsNotAGuardThatIsDown)
{
    Shell& shell = shared_shell();
    guard.set_status_reply(R"({"ok":true,"data":{"events":[],"seq":3,
        "snapshot":{"bankMs":200000,"visits":[{"app":"Steam","leftMs":100000}]}}})");
    pass();
    pass();
    ASSERT_NE(gtk_window_of(shell, "timer"), nullptr);
    ASSERT_EQ(tray->pictures.size(), 1u); // the low bank's

    // An answer over the client's 16 MiB: the guard is up, and the user is told what happened.
    std::string const flood = R"({"ok":true,"data":{"events":[],"seq":3,"pad":")" + std::string(17 << 20, 'x') + R"("}})";
    guard.set_status_reply(flood);
    pass();
    EXPECT_EQ(tray->tooltips.back(), "Dorv: Dorv Guard's answer was too large to read");
    EXPECT_NE(gtk_window_of(shell, "timer"), nullptr) << "the countdown stays";
    EXPECT_EQ(tray->pictures.size(), 1u) << "no amber guard-down picture";

    // The poller keeps asking, for the same events, and a seal that was waiting comes.
    std::string const sealed = "Flood Game " + std::to_string(::getpid());
    guard.set_status_reply(R"({"ok":true,"data":{"events":[{"type":"sealed","app":")" + sealed + R"("}],"seq":4,
        "snapshot":{"bankMs":200000,"prefs":{"sealStyle":"card"},"visits":[{"app":"Steam","leftMs":90000}]}}})");
    pass();
    std::vector<std::string> const lines = poller_lines(guard);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), R"({"since":3,"type":"status"})");
    EXPECT_NE(gtk_window_of(shell, "seal"), nullptr);
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 3 min in the bank");
    shell.close_window("seal");
    guard.set_status_reply(wintest::FakeGuard::k_resting_status);
    pass();
    EXPECT_EQ(gtk_window_of(shell, "timer"), nullptr);
}

TEST_F(Poller, ANotificationServiceThatHangsHoldsUpNeitherThePassNorTheSeal)
{
    wintest::NotificationRecorder notifications("body", wintest::NotificationRecorder::Answers::Never);
    ASSERT_TRUE(notifications.running()) << "the stand-in notification service did not start";
    Shell& shell = shared_shell();
    guard.set_status_reply(R"({"ok":true,"data":{"events":[],"seq":1,"snapshot":{"bankMs":600000}}})");
    pass();

    // Two notifications ahead of the seal in one reply. A pass that waited for the service
    // would take its time-out twice over (5 s each) before it came to the seal.
    std::string const sealed = "Hang Game " + std::to_string(::getpid());
    guard.set_status_reply(R"({"ok":true,"data":{"events":[{"type":"unsealed","app":"Hang Notes"},
        {"type":"warning","app":"Hang Chat","leftMs":60000},{"type":"sealed","app":")"
        + sealed + R"("}],"seq":4,"snapshot":{"bankMs":600000,"prefs":{"sealStyle":"card"}}}})");
    auto const start = std::chrono::steady_clock::now();
    pass();
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(4)) << "the pass waited for the notification service";
    EXPECT_EQ(shell.page_address("seal"), "dorv://app/seal.html?app=Hang%20Game%20" + std::to_string(::getpid()) + "&ended=0&card=1");
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 10 min in the bank");

    // The next pass comes as soon as it is due, while the service still answers nothing.
    guard.set_status_reply(R"({"ok":true,"data":{"events":[{"type":"unsealed","app":"Hang Notes"}],"seq":5,
        "snapshot":{"bankMs":660000}}})");
    auto const next = std::chrono::steady_clock::now();
    pass();
    EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::seconds(4));
    EXPECT_EQ(tray->tooltips.back(), "Dorv: 11 min in the bank");
    // The notifications still reach the service, in order.
    EXPECT_TRUE(spin_until([&] { return !notifications.notices().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(notifications.notices().front().body, "Hang Notes is unsealed.");
    shell.close_window("seal");
}

TEST_F(Poller, NotificationWithoutAServiceIsDropped)
{
    // No notification service on the bus: the pass goes on to its tooltip.
    guard.set_status_reply(R"({"ok":true,"data":{"events":[],"seq":1,"snapshot":{"bankMs":600000}}})");
    pass();
    guard.set_status_reply(R"({"ok":true,"data":{"events":[{"type":"unsealed","app":"Steam"}],"seq":2,
        "snapshot":{"bankMs":660000}}})");
    pass();
    EXPECT_EQ(tray->tooltips, (std::vector<std::string> { "Dorv: 10 min in the bank", "Dorv: 11 min in the bank" }));
}

}
}
