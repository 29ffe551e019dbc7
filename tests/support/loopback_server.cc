#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorv::test {

int listen_on_loopback(std::uint16_t& port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int const yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // With port 0 the kernel picks a free port; getsockname reads that port back so the caller
    // learns it.
    port = ntohs(address.sin_port);
    return fd;
}

LoopbackServer::LoopbackServer(Script script, std::uint16_t port)
    : m_port(port)
{
    m_listener = listen_on_loopback(m_port);
    if (m_listener < 0)
        return;
    m_thread = std::thread([fd = m_listener, script = std::move(script)] {
        int const connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        script(connection);
        ::close(connection);
    });
}

LoopbackServer::~LoopbackServer()
{
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR); // wakes an accept that never got its client
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, so the thread never calls accept on a closed descriptor.
    if (m_listener >= 0)
        ::close(m_listener);
}

std::string read_request_line(int fd)
{
    std::string line;
    char c;
    // Reads one byte per recv so that nothing after the line feed is taken from the socket.
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

void write_all(int fd, std::string const& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; the first
        // failure ends the write.
        ssize_t const sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        done += static_cast<std::size_t>(sent);
    }
}

void wait_for_close(int fd)
{
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

std::uint16_t unused_port()
{
    std::uint16_t port = 0;
    int const fd = listen_on_loopback(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

}
