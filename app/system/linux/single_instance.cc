#include "app/system/linux/instance_key.h"

#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dorv::app {

namespace {

using platform::os_error_text;
using platform::Socket;

// A handover larger than this is not one.
constexpr std::size_t k_max_handover = 1 << 20;
// How long either side waits for the other once connected.
constexpr int k_exchange_seconds = 5;
// A running instance may be between bind and listen, or just going away: try again a few
// times before giving up.
constexpr int k_claim_attempts = 50;
constexpr auto k_claim_pause = std::chrono::milliseconds(20);
// The listener only waits and hands each start on.
constexpr std::size_t k_listener_stack = 256 * 1024;

sockaddr_un address_of(std::string const& key, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::size_t const size = std::min(key.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, key.data(), size); // sun_path[0] stays 0: abstract
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

Socket unix_socket() { return Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool peer_is_us(Socket const& connection)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(connection.fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials
        && credentials.uid == ::getuid();
}

void set_timeouts(Socket& connection)
{
    (void)connection.set_read_timeout(std::chrono::seconds(k_exchange_seconds));
    timeval limit { k_exchange_seconds, 0 };
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Reads to the end of the stream; false on a time-out, an error or too much.
bool read_to_end(Socket const& connection, std::string& out)
{
    char buffer[4096];
    for (;;) {
        ssize_t const n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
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

void serve_one(Socket connection, SecondStartHandler const& handler)
{
    set_timeouts(connection);
    std::string bytes;
    SecondStart start;
    // The start is handed on before it is acknowledged, so a second start that has its answer
    // can end knowing that this instance has it.
    if (peer_is_us(connection) && read_to_end(connection, bytes) && decode_second_start(bytes, start)) {
        handler(std::move(start));
        (void)connection.write_all("1");
    }
}

void listen_forever(Socket const& listener, SecondStartHandler const& handler)
{
    for (;;) {
        Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.is_open()) {
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        serve_one(std::move(connection), handler);
    }
}

enum class Handover { Done, LeftAlone, NobodyListening, WrongUser, Failed };

Handover hand_over(std::string const& key, SecondStart const& self, WhenRunning when_running)
{
    Socket connection = unix_socket();
    if (!connection.is_open())
        return Handover::Failed;
    socklen_t length = 0;
    sockaddr_un const address = address_of(key, length);
    if (::connect(connection.fd(), reinterpret_cast<sockaddr const*>(&address), length) != 0) {
        int const error = errno;
        return error == ECONNREFUSED || error == ENOENT ? Handover::NobodyListening : Handover::Failed;
    }
    if (!peer_is_us(connection))
        return Handover::WrongUser;
    // It runs: closed unwritten, the connection is no handover to it.
    if (when_running == WhenRunning::StandDown)
        return Handover::LeftAlone;
    set_timeouts(connection);
    std::string reply;
    bool const sent = connection.write_all(encode_second_start(self)) && ::shutdown(connection.fd(), SHUT_WR) == 0;
    bool const acknowledged = sent && read_to_end(connection, reply) && reply == "1";
    // The listener answers from a thread of its own, so no answer means the instance is going
    // away: try again, and this start may become the one that runs.
    return acknowledged ? Handover::Done : Handover::NobodyListening;
}

}

std::string session_of(char const* x_display, char const* wayland_display, char const* runtime_folder,
    char const* session_id)
{
    auto const named = [](char const* value) { return value != nullptr && value[0] != '\0'; };
    if (named(x_display)) {
        // [host]:number[.screen]: the screen is the same display's, and no host (or "unix")
        // is this machine's.
        std::string_view display = x_display;
        std::size_t const colon = display.rfind(':');
        std::string_view host = colon == std::string_view::npos ? std::string_view() : display.substr(0, colon);
        std::string_view number = colon == std::string_view::npos ? display : display.substr(colon + 1);
        number = number.substr(0, number.find('.'));
        if (host == "unix")
            host = {};
        return "x11:" + std::string(host) + ":" + std::string(number);
    }
    if (named(wayland_display)) {
        std::string path = wayland_display;
        if (path.front() != '/' && named(runtime_folder))
            path = std::string(runtime_folder) + "/" + path;
        return "wayland:" + path;
    }
    if (named(session_id))
        return "login:" + std::string(session_id);
    return {};
}

std::string instance_key(std::string_view app_identifier, uid_t uid, std::string_view session)
{
    std::string key = std::string(app_identifier) + ".uid-" + std::to_string(uid);
    if (session.empty())
        return key;
    // An abstract name holds at most 107 bytes: a long session name goes in as its hash.
    constexpr std::size_t k_longest_readable = 48;
    if (session.size() <= k_longest_readable)
        return key + ".session-" + std::string(session);
    std::uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a: the same in every build
    for (char c : session)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return key + ".session-" + hex;
}

std::string session_instance_key(std::string_view app_identifier)
{
    return instance_key(app_identifier, ::getuid(),
        session_of(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"),
            std::getenv("XDG_SESSION_ID")));
}

Result<InstanceRole> claim_single_instance(std::string const& key, SecondStart const& self, SecondStartHandler on_second_start,
    WhenRunning when_running)
{
    for (int attempt = 0; attempt < k_claim_attempts; ++attempt) {
        Socket listener = unix_socket();
        if (!listener.is_open())
            return Result<InstanceRole>::failure(os_error_text(errno));
        socklen_t length = 0;
        sockaddr_un const address = address_of(key, length);
        if (::bind(listener.fd(), reinterpret_cast<sockaddr const*>(&address), length) == 0) {
            if (::listen(listener.fd(), 16) != 0)
                return Result<InstanceRole>::failure(os_error_text(errno));
            Status const started = platform::start_detached_thread(k_listener_stack,
                [listener = std::make_shared<Socket>(std::move(listener)), handler = std::move(on_second_start)] {
                    listen_forever(*listener, handler);
                });
            if (!started)
                return Result<InstanceRole>::failure(started.error());
            return InstanceRole::First;
        }
        int const error = errno;
        listener.close();
        if (error != EADDRINUSE)
            return Result<InstanceRole>::failure(os_error_text(error));

        switch (hand_over(key, self, when_running)) {
        case Handover::Done:
            return InstanceRole::HandedOver;
        case Handover::LeftAlone:
            return InstanceRole::StoodDown;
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
