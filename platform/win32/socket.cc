#include "platform/socket.h"

#include "platform/os_error.h"
#include "platform/win32/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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

// What the process keeps beside a SOCKET while it is open. Winsock has no dup() within one
// process: the handles of one connection share the one SOCKET, and the last to close it
// closes the connection. And Windows promises no wake-up for a read or write blocked on a
// socket that another thread shuts down, so every transfer is overlapped and waits on its
// completion and on `wake` together: a shut-down sets `wake` and the transfer is cancelled.
struct Connection {
    Connection()
        : wake(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , read_done(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , write_done(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~Connection()
    {
        for (HANDLE event : { wake, read_done, write_done }) {
            if (event != nullptr)
                CloseHandle(event);
        }
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // False when the system had no events to give (out of resources): no transfer can wait.
    bool usable() const { return wake != nullptr && read_done != nullptr && write_done != nullptr; }

    int extra_owners { 0 }; // under the registry's lock
    std::atomic<bool> shut { false };
    std::atomic<DWORD> read_timeout_ms { 0 }; // 0: none
    HANDLE const wake;       // set for good by the shut-down
    HANDLE const read_done;  // one reader at a time
    HANDLE const write_done; // one writer at a time
};

class Connections {
public:
    // The connection's record, made on first use.
    std::shared_ptr<Connection> of(NativeSocket socket)
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_open[socket];
        if (!entry)
            entry = std::make_shared<Connection>();
        return entry;
    }
    void add_owner(NativeSocket socket)
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_open[socket];
        if (!entry)
            entry = std::make_shared<Connection>();
        ++entry->extra_owners;
    }
    // True when no other handle holds the socket any more; its record goes then.
    bool release(NativeSocket socket)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(socket);
        if (it == m_open.end())
            return true;
        if (it->second->extra_owners > 0) {
            --it->second->extra_owners;
            return false;
        }
        m_open.erase(it);
        return true;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<NativeSocket, std::shared_ptr<Connection>> m_open;
};

Connections& connections()
{
    static Connections open;
    return open;
}

// How an overlapped transfer ended.
struct Transfer {
    enum class End { Done, TimedOut, Woken };
    End end { End::Done };
    DWORD bytes { 0 };
    int error { 0 }; // a Winsock or system code; 0 with End::Done is success
};

// Starts one overlapped transfer with `start(overlapped, bytes)` (WSARecv or WSASend) and
// waits for it for at most `wait` ms, or until the connection is shut down; a transfer that
// has not completed by then is cancelled, and waited for, so its buffer is free again when
// this returns. A transfer that completed in the meantime keeps its bytes.
template<typename Start>
Transfer overlapped_transfer(NativeSocket socket, Connection const& connection, HANDLE done, DWORD wait, Start&& start)
{
    OVERLAPPED overlapped {};
    overlapped.hEvent = done;
    ResetEvent(done);
    Transfer result;
    if (start(&overlapped, &result.bytes) == 0)
        return result;
    result.error = WSAGetLastError();
    if (result.error != WSA_IO_PENDING)
        return result;
    result.error = 0;
    HANDLE const events[2] { done, connection.wake };
    DWORD const waited = WaitForMultipleObjects(2, events, FALSE, wait);
    if (waited != WAIT_OBJECT_0) {
        result.end = waited == WAIT_TIMEOUT ? Transfer::End::TimedOut : Transfer::End::Woken;
        CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
    }
    DWORD flags = 0;
    if (WSAGetOverlappedResult(socket, &overlapped, &result.bytes, TRUE, &flags)) {
        result.end = Transfer::End::Done;
        return result;
    }
    result.error = WSAGetLastError();
    return result;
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

// What the system may hold of our replies that the client has not read yet. Left to itself it
// grows the buffer to megabytes per connection, and a client that sends requests but never
// reads would have the guard work out and push megabytes of answers before its write waits;
// bounded, the write waits after a reply or two. A reading client is served as fast.
constexpr int k_accepted_send_buffer = 64 * 1024;

// socket() gives an overlapped socket, the only kind on which a receive time-out applies.
SOCKET new_tcp_socket()
{
    start_winsock();
    SOCKET const socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return socket;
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
    if (connections().release(socket))
        ::closesocket(socket);
}

Result<Socket> Socket::try_clone() const
{
    if (!is_open())
        return Result<Socket>::failure(os_error_text(WSAENOTSOCK));
    connections().add_owner(m_fd);
    return Socket(m_fd);
}

Status Socket::set_read_timeout(std::chrono::milliseconds timeout)
{
    auto const ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 0x7FFFFFFF);
    DWORD const value = static_cast<DWORD>(ms);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char const*>(&value), sizeof value) != 0)
        return Status::failure(last_socket_error());
    // The option binds only reads that block in the call; ours wait on their own and honour it.
    connections().of(m_fd)->read_timeout_ms = value;
    return {};
}

Status Socket::write_all(std::string_view data)
{
    auto const connection = connections().of(m_fd);
    if (!connection->usable())
        return Status::failure(os_error_text(ERROR_NO_SYSTEM_RESOURCES));
    while (!data.empty()) {
        if (connection->shut)
            return Status::failure(os_error_text(WSAESHUTDOWN));
        WSABUF buffer { static_cast<ULONG>(std::min<std::size_t>(data.size(), 1 << 30)), const_cast<char*>(data.data()) };
        Transfer const sent = overlapped_transfer(m_fd, *connection, connection->write_done, INFINITE,
            [&](OVERLAPPED* overlapped, DWORD* bytes) { return WSASend(m_fd, &buffer, 1, bytes, 0, overlapped, nullptr); });
        if (connection->shut && sent.end != Transfer::End::Done)
            return Status::failure(os_error_text(WSAESHUTDOWN));
        if (sent.error != 0)
            return Status::failure(os_error_text(sent.error));
        if (sent.bytes == 0)
            return Status::failure(os_error_text(WSAECONNRESET));
        data.remove_prefix(sent.bytes);
    }
    return {};
}

void Socket::shutdown() const { shutdown_connection(m_fd); }

void shutdown_connection(NativeSocket fd)
{
    if (fd == k_no_socket)
        return;
    auto const connection = connections().of(fd);
    connection->shut = true;
    if (connection->wake != nullptr)
        SetEvent(connection->wake);
    ::shutdown(fd, SD_BOTH);
}

std::size_t unread_bytes(NativeSocket fd)
{
    u_long count = 0;
    if (fd == k_no_socket || ::ioctlsocket(fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

Result<Socket> Listener::accept()
{
    SOCKET const socket = ::accept(m_socket.fd(), nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return Result<Socket>::failure(last_socket_error());
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    set_no_delay(socket);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char const*>(&k_accepted_send_buffer), sizeof k_accepted_send_buffer);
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

ReadOutcome win32::receive_some(NativeSocket socket, char* out, std::size_t size,
    std::optional<std::chrono::steady_clock::time_point> deadline)
{
    auto const connection = connections().of(socket);
    if (!connection->usable())
        return { ReadStatus::Failed, 0, os_error_text(ERROR_NO_SYSTEM_RESOURCES) };
    if (connection->shut)
        return { ReadStatus::Closed, 0, {} };
    DWORD wait = connection->read_timeout_ms != 0 ? connection->read_timeout_ms.load() : INFINITE;
    if (deadline) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return { ReadStatus::TimedOut, 0, os_error_text(WSAETIMEDOUT) };
        wait = static_cast<DWORD>(std::min<long long>({ left, static_cast<long long>(wait), 0x7FFFFFFE }));
    }
    WSABUF buffer { static_cast<ULONG>(std::min<std::size_t>(size, 1 << 30)), out };
    DWORD flags = 0;
    Transfer const read = overlapped_transfer(socket, *connection, connection->read_done, wait,
        [&](OVERLAPPED* overlapped, DWORD* bytes) { return WSARecv(socket, &buffer, 1, bytes, &flags, overlapped, nullptr); });
    if (read.end == Transfer::End::Done && read.error == 0)
        return read.bytes > 0 ? ReadOutcome { ReadStatus::Data, read.bytes, {} } : ReadOutcome { ReadStatus::Closed, 0, {} };
    // Whatever the transfer says after a shut-down (aborted, reset), the connection was ended here.
    if (connection->shut)
        return { ReadStatus::Closed, 0, {} };
    if (read.end == Transfer::End::TimedOut || read.error == WSAETIMEDOUT)
        return { ReadStatus::TimedOut, 0, os_error_text(WSAETIMEDOUT) };
    return { ReadStatus::Failed, 0, os_error_text(read.error != 0 ? read.error : WSAECONNABORTED) };
}

}
