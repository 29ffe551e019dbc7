/*
 * Loopback TCP connections on Linux: Socket owns one descriptor and closes it when destroyed or
 * overwritten, Listener binds and accepts, and connect_loopback connects with a time limit. Every
 * descriptor is made close-on-exec, and accepted and connected sockets both have Nagle's delay
 * turned off. listen_loopback and connect_loopback first ignore SIGPIPE for the whole process, and
 * Socket::write_all sends with MSG_NOSIGNAL, so a peer that has gone away shows up as a failed
 * Status. Socket::write_all and write_all_fd share write_fully, which loops until every byte is
 * written.
 */
#include "platform/socket.h"

#include "platform/os_error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace dorv::platform {

namespace {

// Reads errno at the moment of the call, so it must run straight after the failing call, before
// anything else can overwrite errno.
std::string errno_text() { return os_error_text(errno); }

// Writes all of `data` through `write_some`, a call that writes a part of what it is given and
// returns the count, or -1 with errno set, as write() does. An interrupted call is repeated.
template<typename WriteSome>
Status write_fully(std::string_view data, WriteSome&& write_some)
{
    while (!data.empty()) {
        ssize_t const n = write_some(data);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::failure(errno_text());
        }
        // Drops what was written and loops, so a short write of 3 bytes out of 10 leaves 7 bytes
        // to send next time.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Requests and replies go out whole, one write each: no reason to hold a small segment back.
void set_no_delay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}

void ignore_sigpipe()
{
    static std::once_flag once;
    // call_once installs the handler a single time, even when two threads make their first socket
    // at once; SIG_IGN applies to the whole process.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

Socket::~Socket() { close(); }

// The source is left holding -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this guard a self-move would close the descriptor and then store -1.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void Socket::close()
{
    // The field is cleared before closing, so a second close() or the destructor does nothing.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

Result<Socket> Socket::try_clone() const
{
    // The new descriptor is close-on-exec and refers to the same connection, so shutting down one
    // also affects the other.
    int const fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Result<Socket>::failure(errno_text());
    return Socket(fd);
}

Status Socket::set_read_timeout(std::chrono::milliseconds timeout)
{
    timeval tv {};
    // A negative timeout becomes 0, which SO_RCVTIMEO takes as no limit; 2500 ms becomes tv_sec 2
    // and tv_usec 500000.
    auto const ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return Status::failure(errno_text());
    return {};
}

Status Socket::write_all(std::string_view data)
{
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    return write_fully(data, [this](std::string_view rest) { return ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
}

void Socket::shutdown() const { shutdown_connection(m_fd); }

void shutdown_connection(int fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

std::size_t unread_bytes(int fd)
{
    int count = 0;
    // FIONREAD gives the bytes queued for reading; any error, a closed socket or a negative count
    // reads as 0.
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

Result<Socket> Listener::accept()
{
    for (;;) {
        // The peer's address is not wanted; SOCK_CLOEXEC sets the flag in the same call that
        // creates the descriptor.
        int const fd = ::accept4(m_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            set_no_delay(fd);
            return Socket(fd);
        }
        if (errno != EINTR)
            return Result<Socket>::failure(errno_text());
    }
}

std::uint16_t Listener::port() const
{
    sockaddr_in address {};
    socklen_t size = sizeof address;
    // Reports the port actually bound, which is how a caller learns the port picked after
    // listening on port 0; 0 means the lookup failed.
    if (::getsockname(m_socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Result<Listener> listen_loopback(std::uint16_t port, int backlog)
{
    ignore_sigpipe();
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open())
        return Result<Listener>::failure(errno_text());
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // TIME_WAIT.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return Result<Listener>::failure(errno_text());
    sockaddr_in const address = loopback_address(port);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return Result<Listener>::failure(errno_text());
    if (::listen(socket.fd(), backlog) != 0)
        return Result<Listener>::failure(errno_text());
    // On each early return above, the Socket's destructor closes the descriptor.
    return Listener(std::move(socket));
}

Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout)
{
    ignore_sigpipe();
    // Non-blocking, so connect returns at once with EINPROGRESS and poll can bound the wait.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open())
        return Result<Socket>::failure(errno_text());
    sockaddr_in const address = loopback_address(port);
    if (::connect(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return Result<Socket>::failure(errno_text());
        // The deadline is fixed once and the remaining time is recomputed on each pass, so retries
        // after EINTR or a zero poll result never extend the total wait.
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Result<Socket>::failure(os_error_text(ETIMEDOUT));
            pollfd p { socket.fd(), POLLOUT, 0 };
            // poll takes an int timeout, so the wait is capped at 1 << 30 ms.
            int const ready = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Result<Socket>::failure(errno_text());
            if (ready > 0)
                break;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // POLLOUT only says the attempt has finished; SO_ERROR says whether it succeeded.
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return Result<Socket>::failure(errno_text());
        if (error != 0)
            return Result<Socket>::failure(os_error_text(error));
    }
    // Blocking mode is restored, so later reads and writes behave like those on accepted sockets.
    int const flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Result<Socket>::failure(errno_text());
    set_no_delay(socket.fd());
    return socket;
}

Status write_all_fd(int fd, std::string_view data)
{
    // Plain write() takes no flags, so this works on pipes and files as well as sockets.
    return write_fully(data, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

}
