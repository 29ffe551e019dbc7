#pragma once

#include "platform/socket.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace dorv::test {

// Sends `bytes` on a new connection to a port of this host and returns what comes back up to
// the first line feed: "" when the connection is closed without a word, "<error>" when no
// connection could be made.
inline std::string exchange_line(std::uint16_t port, std::string const& bytes)
{
    using namespace std::chrono_literals;
    auto socket = platform::connect_loopback(port, 2s);
    if (!socket)
        return "<" + socket.error() + ">";
    EXPECT_TRUE(socket->set_read_timeout(10s));
    write_all(socket->fd(), bytes);
    return read_request_line(socket->fd());
}

}
