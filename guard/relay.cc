#include "guard/relay.h"

#include "core/json/json.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "platform/process_io.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorv {

namespace {

constexpr std::size_t k_read_buffer = 8192;
// The request server cuts lines here; a longer message would reach it as several requests.
constexpr std::size_t k_server_line_limit = 65536;

// Keeps only the last of repeated keys, at every level.
void collapse_repeated_keys(json::Value& value)
{
    if (value.is_array()) {
        for (auto& item : value.as_array())
            collapse_repeated_keys(item);
        return;
    }
    if (!value.is_object())
        return;
    json::Object& members = value.as_object();
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        last[members[i].first] = i;
    // Decide first: the map's keys view the members' strings, which the moves below empty.
    std::vector<bool> keep(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        keep[i] = last[members[i].first] == i;
    json::Object kept;
    kept.reserve(last.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (keep[i])
            kept.push_back(std::move(members[i]));
    }
    for (auto& member : kept)
        collapse_repeated_keys(member.second);
    members = std::move(kept);
}

// One exchange's attempt with the guard.
enum class Attempt {
    Answered,
    Dead,     // the connection was gone before the guard saw or answered the message
    Unusable, // the guard may have the message but gave no usable answer: do not send again
};

class GuardLink {
public:
    explicit GuardLink(RelayOptions const& options)
        : m_options(options)
    {
    }

    std::string exchange(std::string const& line)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_reader && !connect())
                return std::string(k_guard_not_running_text);
            std::string reply;
            switch (send(line, reply)) {
            case Attempt::Answered:
                return reply;
            case Attempt::Dead:
                drop();
                continue;
            case Attempt::Unusable:
                drop();
                return std::string(k_guard_not_running_text);
            }
        }
        return std::string(k_guard_not_running_text);
    }

private:
    bool connect()
    {
        auto socket = platform::connect_loopback(m_options.port, m_options.connect_timeout);
        if (!socket || !socket->set_read_timeout(m_options.read_timeout))
            return false;
        auto writer = socket->try_clone();
        if (!writer)
            return false;
        m_socket = std::move(*socket);
        m_writer = std::move(*writer);
        m_reader.emplace(m_socket.fd(), k_read_buffer);
        return true;
    }

    void drop()
    {
        m_reader.reset();
        m_writer.close();
        m_socket.close();
    }

    Attempt send(std::string const& line, std::string& reply)
    {
        if (!m_writer.write_all(line))
            return Attempt::Dead;
        platform::ReadOutcome const read = m_reader->read_line(reply);
        if (read.status == platform::ReadStatus::Closed)
            return Attempt::Dead;
        // A failure before the first byte of the reply (a reset) is a dead connection; a
        // time-out is not: the guard may still carry the message out, so it is not sent again.
        if (read.status == platform::ReadStatus::Failed && reply.empty())
            return Attempt::Dead;
        if (!read.ok() || !is_valid_utf8(reply))
            return Attempt::Unusable;
        bool const ended = reply.back() == '\n';
        reply.resize(trim_white_space_end(reply).size());
        if (!ended)
            drop(); // the guard closed the connection after this reply
        return Attempt::Answered;
    }

    RelayOptions const& m_options;
    platform::Socket m_socket;
    platform::Socket m_writer;
    std::optional<platform::BufferedReader> m_reader;
};

// Reads exactly `size` bytes; false when the input ends first or fails.
bool read_input(platform::BufferedReader& input, char* out, std::size_t size)
{
    return input.read_exact(out, size).ok();
}

}

std::string answer_too_large_text(std::size_t size)
{
    return reply_text(error_reply("Dorv Guard's answer is too large for the browser (" + std::to_string(size)
        + " bytes; at most " + std::to_string(k_max_message) + ")."));
}

std::optional<std::string> relay_line(std::string_view message)
{
    if (!is_valid_utf8(message))
        return std::nullopt;
    auto value = json::parse(message);
    if (!value)
        return std::nullopt;
    collapse_repeated_keys(*value);
    std::string line = json::write_compact(*value);
    line += '\n';
    return line;
}

int relay_native_messages(RelayOptions const& options)
{
    // A browser that closes the channel must end the relay through a failed write, not a signal.
    platform::ignore_sigpipe();
    platform::make_descriptor_binary(options.input_fd);
    platform::make_descriptor_binary(options.output_fd);
    platform::BufferedReader input = platform::BufferedReader::over_descriptor(options.input_fd, k_read_buffer);
    GuardLink guard(options);
    for (;;) {
        unsigned char header[4];
        if (!read_input(input, reinterpret_cast<char*>(header), sizeof header))
            break;
        std::uint32_t const length = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8
            | std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
        if (length > k_max_message)
            break;
        std::string message(length, '\0');
        if (!read_input(input, message.data(), message.size()))
            break;

        std::string reply;
        auto line = relay_line(message);
        if (!line || line->size() > k_server_line_limit)
            reply = k_bad_message_text;
        else
            reply = guard.exchange(*line);
        // The browser would drop the whole channel, not just this message.
        if (reply.size() > k_max_message)
            reply = answer_too_large_text(reply.size());

        auto const size = static_cast<std::uint32_t>(reply.size());
        std::string framed;
        framed.reserve(4 + reply.size());
        for (int shift = 0; shift < 32; shift += 8)
            framed += static_cast<char>((size >> shift) & 0xFF);
        framed += reply;
        if (!platform::write_all_fd(options.output_fd, framed))
            break;
    }
    return 0;
}

}
