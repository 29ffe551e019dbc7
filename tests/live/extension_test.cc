// The extension endpoint on 127.0.0.1:47914 of the built dorv-guard, over real HTTP.

#include "core/json/json.h"
#include "tests/live/live_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace dorv::live {
namespace {

// Sends one POST /link with the given Origin header and a Content-Length equal to the body's byte
// count, and returns the raw reply text that http_exchange hands back.
std::string post_link(std::string_view origin, std::string_view body)
{
    return http_exchange("POST /link HTTP/1.1\r\nHost: 127.0.0.1:47914\r\nOrigin: " + std::string(origin)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
        + std::string(body));
}

// Builds the exact reply text the tests compare against byte for byte. An empty origin leaves out
// the Access-Control-Allow-Origin line, as the 403 replies do.
std::string response(std::string_view status, std::string_view origin, std::string_view body)
{
    std::string text = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (!origin.empty())
        text += "Access-Control-Allow-Origin: " + std::string(origin) + "\r\n";
    return text + "Access-Control-Allow-Methods: POST\r\nAccess-Control-Allow-Headers: content-type\r\n"
        + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Wall-clock milliseconds since the epoch, so the sync can be bracketed between a time taken
// before it and one taken after.
std::uint64_t now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Sends status over the guard's own connection and returns data.snapshot. When extension_seen_at
// is given, it also receives data.extensionSeenAt written as compact JSON. A reply that fails to
// parse or has null data records a failure and yields an empty value.
json::Value status_snapshot(std::string* extension_seen_at = nullptr)
{
    std::string const reply = Connection().exchange(R"({"type":"status","since":0})");
    auto parsed = json::parse(reply);
    if (!parsed || parsed->find("data")->is_null()) {
        ADD_FAILURE() << reply;
        return {};
    }
    if (extension_seen_at != nullptr)
        *extension_seen_at = json::write_compact(*parsed->find("data")->find("extensionSeenAt"));
    return *parsed->find("data")->find("snapshot");
}

TEST_F(LiveTest, TheExtensionAddsASiteAndSyncs)
{
    guard().wait_for_first_pass(); // the guard's day is set, so the sync's old day rolls nothing
    constexpr std::string_view add_site = R"({"type":"addSite","list":"sealed","site":"https://www.Example.com:8080/watch?v=1"})";
    EXPECT_EQ(post_link(k_test_origin, add_site), response("200 OK", k_test_origin, R"({"ok":true})"));
    EXPECT_EQ(json::write_compact(*status_snapshot().find("sealedSites")), R"(["example.com"])");
    EXPECT_NE(read_text(guard().state_file()).find("\"example.com\""), std::string::npos) << "saved at once";

    std::uint64_t const before = now_ms();
    std::string const sync = post_link(k_test_origin,
        R"({"type":"sync","bankDeltaMs":60000,"pocketDeltaMs":0,"day":"1999-01-01","sites":{"sealed":["example.com","news.example.org"],"at":1}})");
    std::uint64_t const after = now_ms();
    std::string const head = response("200 OK", k_test_origin, "");
    // Only the status line and the headers up to Content-Length are compared here, since the
    // body's length is unknown until the regex below matches it.
    ASSERT_EQ(sync.substr(0, head.find("Content-Length")), head.substr(0, head.find("Content-Length"))) << sync;
    // The guard's lists were changed later than the extension's (`at` 1): they stand.
    std::regex const sync_body(R"(\{"ok":true,"data":\{"bankMs":60000,"day":"\d{4}-\d\d-\d\d","locked":false,)"
                               R"("pocketUsedMs":0,"sealedSites":\["example.com"\],"sitesAt":(\d+),"workSites":\[\]\}\})");
    // The body starts after the blank line that ends the headers; the 4 skips that "\r\n\r\n".
    std::string const body = sync.substr(sync.find("\r\n\r\n") + 4);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(body, match, sync_body)) << body;
    // The announced Content-Length must equal the body's real byte count.
    EXPECT_NE(sync.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << sync;

    std::string seen_at;
    auto const snapshot = status_snapshot(&seen_at);
    EXPECT_EQ(json::write_compact(*snapshot.find("bankMs")), "60000");
    // extensionSeenAt is stamped by this sync, so it must lie between the before and after times.
    EXPECT_GE(std::stoull(seen_at), before);
    EXPECT_LE(std::stoull(seen_at), after);
    // The regex's one capture group is sitesAt, which predates the sync because the guard's list
    // was last changed by the addSite.
    EXPECT_LE(std::stoull(match[1].str()), before) << "sitesAt is the time of the addSite";
}

// A refused origin gets a 403 with no allow-origin header. An allowed origin that asks for
// anything but sync or addSite gets 200 OK with an error body.
TEST_F(LiveTest, TheExtensionEndpointRefusesOtherOriginsAndOtherRequests)
{
    constexpr std::string_view add_site = R"({"type":"addSite","list":"sealed","site":"forbidden.example"})";
    constexpr std::string_view forbidden = R"({"ok":false,"error":"Only the Dorv extension can link."})";
    // The setting replaces the built-in origin.
    for (std::string_view origin : { "chrome-extension://jhpkfaakgniginncjkcilkpmhmlpgcjc", "https://forbidden.example", "" })
        EXPECT_EQ(post_link(origin, add_site), response("403 Forbidden", "", forbidden)) << origin;
    EXPECT_EQ(post_link(k_test_origin, R"({"type":"add","list":"sealed","app":{"name":"Game","exes":["game.exe"]}})"),
        response("200 OK", k_test_origin,
            R"({"ok":false,"error":"The extension can only sync and add sites. The rest is in the Dorv app."})"));

    // Neither refused request may leave a trace: no sealed site, and "game.exe" appears nowhere in
    // the snapshot.
    auto const snapshot = status_snapshot();
    EXPECT_EQ(json::write_compact(*snapshot.find("sealedSites")), "[]");
    EXPECT_EQ(json::write_compact(snapshot).find("game.exe"), std::string::npos);
}

}
}
