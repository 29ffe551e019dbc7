#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace dorv::test {

// A one-connection TCP server on 127.0.0.1 that plays the guard's side of an exchange as a
// test scripts it. `script` gets the accepted socket; the server closes it afterwards.
class LoopbackServer {
public:
    using Script = std::function<void(int fd)>;

    // Port 0 picks a free port.
    explicit LoopbackServer(Script script, std::uint16_t port = 0);
    ~LoopbackServer();
    LoopbackServer(LoopbackServer const&) = delete;
    LoopbackServer& operator=(LoopbackServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    bool listening() const { return m_listener >= 0; }

private:
    int m_listener { -1 };
    std::uint16_t m_port { 0 };
    std::thread m_thread;
};

// Reads up to and including the first line feed (or to the end of the stream).
std::string read_request_line(int fd);
// Writes all of `bytes`.
void write_all(int fd, std::string const& bytes);
// Waits until the peer closes its side.
void wait_for_close(int fd);

// A port on which nothing listens: bound once and released.
std::uint16_t unused_port();

// A listening TCP socket on 127.0.0.1:`port` (0 picks one, written back), or -1.
int listen_on_loopback(std::uint16_t& port);

}
