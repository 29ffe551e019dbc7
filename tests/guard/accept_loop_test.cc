/*
 * Checks that a connection handler throwing an exception ends only its own connection. A loopback
 * listener runs accept_loop in a detached thread, and the handler reads one line, then either
 * throws or echoes it back. Sending the two kinds of line in turn shows that a thrown connection
 * gets no reply while the next connection is still accepted and answered.
 */
#include "guard/accept_loop.h"

#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/guard/line_exchange.h"
#include "tests/support/loopback_server.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace dorv {
namespace {

TEST(AcceptLoop, AConnectionThatThrowsEndsAloneAndTheListenerGoesOn)
{
    test::enter_private_network();
    ASSERT_FALSE(HasFatalFailure());
    auto listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    std::uint16_t const port = listener->port();
    auto shared = std::make_shared<platform::Listener>(std::move(*listener));
    auto slots = std::make_shared<ConnectionSlots>(4);
    ASSERT_TRUE(platform::start_detached_thread(platform::k_worker_stack_bytes, [shared, slots] {
        accept_loop(*shared, *slots, [](platform::Socket connection, ConnectionSlot& slot) {
            // Built before the read and the throw, so it is in scope on every way out of the
            // handler, the exception included.
            SlotRelease const leave(&slot);
            std::string const line = test::read_request_line(connection.fd());
            if (line == "throw\n")
                throw std::runtime_error("the handler failed");
            test::write_all(connection.fd(), "echo " + line);
        });
    }));

    // The throwing connection yields an empty line. The echo after it proves the listener kept
    // accepting.
    EXPECT_EQ(test::exchange_line(port, "throw\n"), "");
    EXPECT_EQ(test::exchange_line(port, "hello\n"), "echo hello\n");
    EXPECT_EQ(test::exchange_line(port, "throw\n"), "");
    EXPECT_EQ(test::exchange_line(port, "again\n"), "echo again\n");
}

}
}
