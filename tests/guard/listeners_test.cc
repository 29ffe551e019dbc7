/*
 * Checks how start_listeners opens the request and extension ports inside a private network
 * namespace, so that the fixed port numbers are free for each test. A port that is already bound
 * by a plain loopback listener decides the outcome. A taken request port makes the whole start
 * fail. A taken extension port is tolerated. With both ports free, each port answers in its own
 * protocol.
 */
#include "guard/listeners.h"

#include "guard/extension_endpoint.h"
#include "platform/socket.h"
#include "tests/guard/line_exchange.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dorv {
namespace {

using namespace std::chrono_literals;

// Answers every request with success, so a line exchanged on the request port comes back as
// {"ok":true}.
RequestHandler const k_accept_all = [](Request const&) { return Reply::success(); };

TEST(StartListeners, FailsWhenTheRequestPortIsTakenAndLeavesTheExtensionPortAlone)
{
    test::enter_private_network();
    ASSERT_FALSE(HasFatalFailure());
    auto taken = platform::listen_loopback(k_request_port);
    ASSERT_TRUE(taken);
    auto started = start_listeners(k_accept_all);
    // Holding k_request_port in `taken` must make the start fail and return the operating system's
    // bind error text.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Address already in use (os error 98)");
    // A refused connection shows that nothing listens on the extension port once the request port
    // has failed.
    auto extension = platform::connect_loopback(k_extension_port, 1s);
    ASSERT_FALSE(extension);
    EXPECT_EQ(extension.error(), "Connection refused (os error 111)");
}

TEST(StartListeners, ATakenExtensionPortIsNoFailure)
{
    test::enter_private_network();
    ASSERT_FALSE(HasFatalFailure());
    auto taken = platform::listen_loopback(k_extension_port);
    ASSERT_TRUE(taken);
    auto started = start_listeners(k_accept_all);
    ASSERT_TRUE(started) << started.error();
    // Here the start succeeds while `taken` still holds the extension port, and the request port
    // still serves lines.
    EXPECT_EQ(test::exchange_line(k_request_port, "{\"type\":\"apps\"}\n"), "{\"ok\":true}\n");
}

TEST(StartListeners, OpensBothPorts)
{
    test::enter_private_network();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_listeners(k_accept_all));
    EXPECT_EQ(test::exchange_line(k_request_port, "{\"type\":\"apps\"}\n"), "{\"ok\":true}\n");
    // The extension port is the HTTP endpoint, not the line server.
    EXPECT_EQ(test::exchange_line(k_extension_port, "OPTIONS /link HTTP/1.1\r\n\r\n"), "HTTP/1.1 403 Forbidden\r\n");
}

}
}
