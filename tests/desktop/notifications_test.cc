// Notification bodies as the notification service gets them: a program's name shows exactly as
// typed, escaped where the service reads markup and left alone where it does not.

#include "app/desktop/notifications.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// In Read mode only &, < and > are escaped. Quotes and apostrophes pass as they are, and an
// existing "&amp;" is escaped again so it still shows as typed. Plain mode returns the text
// unchanged.
TEST(NotificationBody, EscapesWhatAMarkupReaderWouldTakeForMarkup)
{
    struct Case {
        char const* text;
        char const* read_as_markup;
    } const cases[] = {
        { "Steam is unsealed.", "Steam is unsealed." },
        { R"(Toy "Box" & <b>Co</b> is unsealed.)", R"(Toy "Box" &amp; &lt;b&gt;Co&lt;/b&gt; is unsealed.)" },
        { "AT&T closes in 1 minute.", "AT&amp;T closes in 1 minute." },
        { "&amp; is unsealed.", "&amp;amp; is unsealed." },
        { "Café <3 it's unsealed.", "Café &lt;3 it's unsealed." },
        { "", "" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(notification_body(c.text, BodyMarkup::Read), c.read_as_markup) << c.text;
        EXPECT_EQ(notification_body(c.text, BodyMarkup::Plain), c.text) << c.text;
    }
}

TEST(Notifications, TheServiceGetsTheNameAsItShowsIt)
{
    std::string const text = R"(Toy "Box" & <b>Co</b> is unsealed.)";
    struct Case {
        char const* capabilities;
        std::string body;
    } const cases[] = {
        { "body,body-markup", R"(Toy "Box" &amp; &lt;b&gt;Co&lt;/b&gt; is unsealed.)" },
        { "body", text },
    };
    // Each case starts a recorder that advertises its capabilities. When "body-markup" is
    // advertised the body arrives escaped; with "body" alone it arrives as typed.
    for (Case const& c : cases) {
        // Scoped to one case, so every case gets a fresh service with an empty notice list.
        wintest::NotificationRecorder service(c.capabilities);
        ASSERT_TRUE(service.running()) << "the stand-in notification service did not start";
        send_notification(text);
        // Delivery is asynchronous, so the test polls for up to 30 seconds until the first notice
        // arrives.
        ASSERT_TRUE(wintest::spin_until([&] { return !service.notices().empty(); }, 30s)) << c.capabilities;
        EXPECT_EQ(service.notices().front().body, c.body) << c.capabilities;
        EXPECT_EQ(service.notices().front().summary, "Dorv");
    }
}

}
}
