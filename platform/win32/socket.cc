#include "platform/socket.h"

#include "platform/os_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace dorv::platform {

namespace {

std::string last_socket_error() { return os_error_text(WSAGetLastError()); }

void start_winsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Winsock has no dup() for a socket within one process: the handles of one connection share
// the one SOCKET, and the last to close it closes the connection.
class SharedSockets {
public:
    void add_owner(NativeSocket socket)
    {
        std::lock_guard lock(m_mutex);
        ++m_extra_owners[socket];
    }
    // True when no other handle holds the socket any more.
    bool release(NativeSocket socket)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_extra_owners.find(socket);
        if (it == m_extra_owners.end())
            return true;
        if (--it->second == 0)
            m_extra_owners.erase(it);
        return false;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<NativeSocket, int> m_extra_owners;
};

SharedSockets& shared_sockets()
{
    static SharedSockets sockets;
    return sockets;
}

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void set_no_delay(SOCKET socket)
{
    BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char const*>(&one), sizeof one);
}

// socket() gives an overlapped socket, the only kind on which a receive time-out applies.
SOCKET new_tcp_socket()
{
    start_winsock();
    SOCKET const socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return socket;
}

ReadOutcome read_error(int code)
{
    if (code == WSAETIMEDOUT)
        return { ReadStatus::TimedOut, 0, os_error_text(code) };
    return { ReadStatus::Failed, 0, os_error_text(code) };
}

}

void ignore_sigpipe() { start_winsock(); }

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, k_no_socket))
{
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, k_no_socket);
    }
    return *this;
}

void Socket::close()
{
    if (m_fd == k_no_socket)
        return;
    NativeSocket const socket = std::exchange(m_fd, k_no_socket);
    if (shared_sockets().release(socket))
        ::closesocket(socket);
}

Result<Socket> Socket::try_clone() const
{
    if (!is_open())
        return Result<Socket>::failure(os_error_text(WSAENOTSOCK));
    shared_sockets().add_owner(m_fd);
    return Socket(m_fd);
}

Status Socket::set_read_timeout(std::chrono::milliseconds timeout)
{
    auto const ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 0x7FFFFFFF);
    DWORD const value = static_cast<DWORD>(ms);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char const*>(&value), sizeof value) != 0)
        return Status::failure(last_socket_error());
    return {};
}

Status Socket::write_all(std::string_view data)
{
    while (!data.empty()) {
        int const chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
        int const n = ::send(m_fd, data.data(), chunk, 0);
        if (n == SOCKET_ERROR)
            return Status::failure(last_socket_error());
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void Socket::shutdown() const { shutdown_connection(m_fd); }

void shutdown_connection(NativeSocket fd)
{
    if (fd != k_no_socket)
        ::shutdown(fd, SD_BOTH);
}

Result<Socket> Listener::accept()
{
    SOCKET const socket = ::accept(m_socket.fd(), nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return Result<Socket>::failure(last_socket_error());
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    set_no_delay(socket);
    return Socket(socket);
}

std::uint16_t Listener::port() const
{
    sockaddr_in address {};
    int size = sizeof address;
    if (::getsockname(m_socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Result<Listener> listen_loopback(std::uint16_t port, int backlog)
{
    Socket socket(new_tcp_socket());
    if (!socket.is_open())
        return Result<Listener>::failure(last_socket_error());
    // Exclusive: no other program may bind the port beside us, not even with SO_REUSEADDR.
    // (Windows lets a new listener bind while old connections linger, so nothing is lost.)
    BOOL one = TRUE;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char const*>(&one), sizeof one) != 0)
        return Result<Listener>::failure(last_socket_error());
    sockaddr_in const address = loopback_address(port);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return Result<Listener>::failure(last_socket_error());
    if (::listen(socket.fd(), backlog) != 0)
        return Result<Listener>::failure(last_socket_error());
    return Listener(std::move(socket));
}

Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout)
{
    Socket socket(new_tcp_socket());
    if (!socket.is_open())
        return Result<Socket>::failure(last_socket_error());
    u_long non_blocking = 1;
    if (::ioctlsocket(socket.fd(), FIONBIO, &non_blocking) != 0)
        return Result<Socket>::failure(last_socket_error());
    sockaddr_in const address = loopback_address(port);
    if (::connect(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return Result<Socket>::failure(last_socket_error());
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Result<Socket>::failure(os_error_text(WSAETIMEDOUT));
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(socket.fd(), &writable);
            FD_SET(socket.fd(), &failed);
            auto const wait = std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30);
            timeval tv { static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000) };
            int const ready = ::select(0, nullptr, &writable, &failed, &tv);
            if (ready == SOCKET_ERROR)
                return Result<Socket>::failure(last_socket_error());
            if (ready > 0)
                break;
        }
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
            return Result<Socket>::failure(last_socket_error());
        if (error != 0)
            return Result<Socket>::failure(os_error_text(error));
    }
    u_long blocking = 0;
    if (::ioctlsocket(socket.fd(), FIONBIO, &blocking) != 0)
        return Result<Socket>::failure(last_socket_error());
    set_no_delay(socket.fd());
    return socket;
}

Status write_all_fd(int fd, std::string_view data)
{
    while (!data.empty()) {
        unsigned const chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1 << 30));
        int const n = ::_write(fd, data.data(), chunk);
        if (n < 0)
            return Status::failure(os_error_text(static_cast<int>(GetLastError())));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

BufferedReader::BufferedReader(NativeSocket fd, std::size_t capacity)
    : m_fd(fd)
    , m_buffer(std::max<std::size_t>(capacity, 1), '\0')
{
}

BufferedReader BufferedReader::over_descriptor(int fd, std::size_t capacity)
{
    BufferedReader reader(static_cast<NativeSocket>(fd), capacity);
    reader.m_is_socket = false;
    return reader;
}

ReadOutcome BufferedReader::fill()
{
    m_begin = 0;
    m_end = 0;
    int const size = static_cast<int>(std::min<std::size_t>(m_buffer.size(), 1 << 30));
    if (m_is_socket) {
        int const n = ::recv(m_fd, m_buffer.data(), size, 0);
        if (n == SOCKET_ERROR)
            return read_error(WSAGetLastError());
        if (n == 0)
            return { ReadStatus::Closed, 0, {} };
        m_end = static_cast<std::size_t>(n);
        return { ReadStatus::Data, m_end, {} };
    }
    int const n = ::_read(static_cast<int>(m_fd), m_buffer.data(), static_cast<unsigned>(size));
    if (n < 0) {
        // A pipe whose writer has gone reads as the end of the stream.
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return { ReadStatus::Closed, 0, {} };
        return read_error(static_cast<int>(GetLastError()));
    }
    if (n == 0)
        return { ReadStatus::Closed, 0, {} };
    m_end = static_cast<std::size_t>(n);
    return { ReadStatus::Data, m_end, {} };
}

}
