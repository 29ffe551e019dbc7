#include "app/guard_link/guard_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace dorv::app {

namespace {

std::string os_error_text(int code)
{
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Closes the descriptor when the exchange leaves, on every path.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

Result<json::Value> not_running() { return Result<json::Value>::failure(std::string(k_guard_not_running)); }

bool set_blocking(int fd, bool blocking)
{
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    int const wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool connect_loopback(int fd, GuardEndpoint const& endpoint)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    if (!set_blocking(fd, false))
        return false;
    int const rc = ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address);
    int const connect_error = rc == 0 ? 0 : errno;
    if (!set_blocking(fd, true))
        return false;
    if (rc == 0)
        return true;
    if (connect_error != EINPROGRESS)
        return false;

    pollfd waiting { fd, POLLOUT, 0 };
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(endpoint.connect_wait.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    int socket_error = 0;
    socklen_t length = sizeof socket_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0)
        return false;
    return socket_error == 0;
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

enum class LineRead { Ok, Failed };

// Reads up to and including the first line feed, or what came before the peer closed.
LineRead read_line(int fd, std::size_t max_line, std::string& line)
{
    char buffer[8192];
    for (;;) {
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return LineRead::Failed; // the receive time-out included (EAGAIN)
        if (got == 0)
            return LineRead::Ok;
        std::string_view const chunk(buffer, static_cast<std::size_t>(got));
        std::size_t const feed = chunk.find('\n');
        std::size_t const take = feed == std::string_view::npos ? chunk.size() : feed + 1;
        if (line.size() + take > max_line)
            return LineRead::Failed;
        line.append(chunk.substr(0, take));
        if (feed != std::string_view::npos)
            return LineRead::Ok;
    }
}

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto const b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            lo = b0 == 0xE0 ? 0xA0 : 0x80;
            hi = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            lo = b0 == 0xF0 ? 0x90 : 0x80;
            hi = b0 == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        auto const b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k) {
            auto const b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF)
                return false;
        }
        i += len;
    }
    return true;
}

Result<json::Value> reply_failure(std::string text) { return Result<json::Value>::failure(std::move(text)); }

std::string duplicate(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The envelope's three values once read; a null "data" or "error" counts as absent.
Result<json::Value> settle(bool ok, json::Value const* data, json::Value const* error)
{
    if (ok)
        return data ? *data : json::Value();
    if (error == nullptr || error->is_null())
        return reply_failure(std::string(k_something_went_wrong));
    return reply_failure(error->as_string());
}

std::string invalid_type(json::Value const& v, std::string_view expected)
{
    return "invalid type: " + v.describe() + ", expected " + std::string(expected);
}

}

Result<json::Value> read_reply(std::string_view line)
{
    auto parsed = json::parse(line);
    if (!parsed)
        return reply_failure(parsed.error());
    json::Value const& reply = *parsed;

    if (reply.is_object()) {
        json::Value const* ok = nullptr;
        json::Value const* data = nullptr;
        json::Value const* error = nullptr;
        for (auto const& [key, value] : reply.as_object()) {
            if (key == "ok") {
                if (ok)
                    return reply_failure(duplicate(key));
                if (!value.is_bool())
                    return reply_failure(invalid_type(value, "a boolean"));
                ok = &value;
            } else if (key == "data") {
                if (data)
                    return reply_failure(duplicate(key));
                data = &value;
            } else if (key == "error") {
                if (error)
                    return reply_failure(duplicate(key));
                if (!value.is_null() && !value.is_string())
                    return reply_failure(invalid_type(value, "a string"));
                error = &value;
            }
        }
        if (!ok)
            return reply_failure("missing field `ok`");
        return settle(ok->as_bool(), data && !data->is_null() ? data : nullptr, error);
    }

    if (reply.is_array()) {
        auto const& items = reply.as_array();
        if (items.empty())
            return reply_failure("invalid length 0, expected struct Reply with 3 elements");
        if (items.size() > 3)
            return reply_failure("invalid length " + std::to_string(items.size()) + ", expected 3 elements in sequence");
        if (!items[0].is_bool())
            return reply_failure(invalid_type(items[0], "a boolean"));
        json::Value const* data = items.size() > 1 && !items[1].is_null() ? &items[1] : nullptr;
        json::Value const* error = items.size() > 2 ? &items[2] : nullptr;
        if (error && !error->is_null() && !error->is_string())
            return reply_failure(invalid_type(*error, "a string"));
        return settle(items[0].as_bool(), data, error);
    }

    return reply_failure(invalid_type(reply, "struct Reply"));
}

Result<json::Value> guard_exchange(json::Value const& request) { return guard_exchange(GuardEndpoint {}, request); }

Result<json::Value> guard_exchange(GuardEndpoint const& endpoint, json::Value const& request)
{
    Fd reader(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (reader.get() < 0)
        return not_running();
    if (!connect_loopback(reader.get(), endpoint))
        return not_running();

    // A failure to set the time-out is not fatal: the exchange goes on without one.
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(endpoint.receive_timeout);
    timeval timeout {};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(endpoint.receive_timeout - seconds).count());
    (void)::setsockopt(reader.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // The request goes out through a handle of its own and the reply comes back through the
    // first, so the writing side stays open until the reply has been read.
    Fd writer(::fcntl(reader.get(), F_DUPFD_CLOEXEC, 0));
    if (writer.get() < 0)
        return reply_failure(os_error_text(errno));

    std::string text = json::write_compact(request);
    text += '\n';
    if (!send_all(writer.get(), text))
        return not_running();

    std::string line;
    if (read_line(reader.get(), endpoint.max_reply_line, line) == LineRead::Failed)
        return not_running();
    if (!valid_utf8(line))
        return not_running();
    reader.reset();

    return read_reply(line);
}

}
