#include "app/session/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dorv::app {

namespace {

// Marks a handover so that a stray connection from another program of the user is not taken
// for one; the version lets a later format be told apart.
constexpr std::string_view k_magic = "dorv-second-start/1";
// A handover larger than this is not one.
constexpr std::size_t k_max_handover = 1 << 20;
// How long either side waits for the other once connected.
constexpr int k_exchange_seconds = 5;
// A running instance may be between bind and listen, or just going away: try again a few
// times before giving up.
constexpr int k_claim_attempts = 50;
constexpr auto k_claim_pause = std::chrono::milliseconds(20);

std::string os_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

sockaddr_un address_of(std::string const& key, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::size_t const size = std::min(key.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, key.data(), size); // sun_path[0] stays 0: abstract
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

bool peer_is_us(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials
        && credentials.uid == ::getuid();
}

void set_timeouts(int fd)
{
    timeval limit { k_exchange_seconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads to the end of the stream; false on a time-out, an error or too much.
bool read_to_end(int fd, std::string& out)
{
    char buffer[4096];
    for (;;) {
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > k_max_handover)
            return false;
    }
}

void serve_one(int fd, SecondStartHandler const& handler)
{
    set_timeouts(fd);
    std::string bytes;
    SecondStart start;
    // The start is handed on before it is acknowledged, so a second start that has its answer
    // can end knowing that this instance has it.
    if (peer_is_us(fd) && read_to_end(fd, bytes) && decode_second_start(bytes, start)) {
        handler(std::move(start));
        send_all(fd, "1");
    }
    ::close(fd);
}

void listen_forever(int listener, SecondStartHandler handler)
{
    for (;;) {
        int const fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        serve_one(fd, handler);
    }
}

enum class Handover { Done, NobodyListening, WrongUser, Failed };

Handover hand_over(std::string const& key, SecondStart const& self)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Handover::Failed;
    socklen_t length = 0;
    sockaddr_un const address = address_of(key, length);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
        int const error = errno;
        ::close(fd);
        return error == ECONNREFUSED || error == ENOENT ? Handover::NobodyListening : Handover::Failed;
    }
    if (!peer_is_us(fd)) {
        ::close(fd);
        return Handover::WrongUser;
    }
    set_timeouts(fd);
    std::string reply;
    bool const sent = send_all(fd, encode_second_start(self)) && ::shutdown(fd, SHUT_WR) == 0;
    bool const acknowledged = sent && read_to_end(fd, reply) && reply == "1";
    ::close(fd);
    // The listener answers from a thread of its own, so no answer means the instance is going
    // away: try again, and this start may become the one that runs.
    return acknowledged ? Handover::Done : Handover::NobodyListening;
}

}

std::string instance_key(std::string_view app_identifier, uid_t uid)
{
    return std::string(app_identifier) + ".uid-" + std::to_string(uid);
}

std::string encode_second_start(SecondStart const& start)
{
    std::string bytes(k_magic);
    bytes += '\0';
    bytes += start.working_folder;
    bytes += '\0';
    for (auto const& argument : start.arguments) {
        bytes += argument;
        bytes += '\0';
    }
    return bytes;
}

bool decode_second_start(std::string_view bytes, SecondStart& out)
{
    // Fields end with a NUL, which no argument or path can hold.
    std::vector<std::string> fields;
    while (!bytes.empty()) {
        std::size_t const end = bytes.find('\0');
        if (end == std::string_view::npos)
            return false;
        fields.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (fields.size() < 2 || fields[0] != k_magic)
        return false;
    out.working_folder = std::move(fields[1]);
    out.arguments.assign(std::make_move_iterator(fields.begin() + 2), std::make_move_iterator(fields.end()));
    return true;
}

Result<InstanceRole> claim_single_instance(std::string const& key, SecondStart const& self, SecondStartHandler on_second_start)
{
    for (int attempt = 0; attempt < k_claim_attempts; ++attempt) {
        int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Result<InstanceRole>::failure(os_error_text(errno));
        socklen_t length = 0;
        sockaddr_un const address = address_of(key, length);
        if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), length) == 0) {
            if (::listen(fd, 16) != 0) {
                int const error = errno;
                ::close(fd);
                return Result<InstanceRole>::failure(os_error_text(error));
            }
            try {
                std::thread(listen_forever, fd, std::move(on_second_start)).detach();
            } catch (std::system_error const& e) {
                ::close(fd);
                return Result<InstanceRole>::failure(e.what());
            }
            return InstanceRole::First;
        }
        int const error = errno;
        ::close(fd);
        if (error != EADDRINUSE)
            return Result<InstanceRole>::failure(os_error_text(error));

        switch (hand_over(key, self)) {
        case Handover::Done:
            return InstanceRole::HandedOver;
        case Handover::WrongUser:
            return Result<InstanceRole>::failure("another user holds this session's instance name");
        case Handover::NobodyListening:
        case Handover::Failed:
            break;
        }
        std::this_thread::sleep_for(k_claim_pause);
    }
    return Result<InstanceRole>::failure("no running instance answered and none could be started");
}

}
