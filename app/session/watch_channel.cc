/*
 * Builds and reads the environment variables that hand one start its channel, restart count,
 * carried lines and user start time, and frames and parses the lines the app writes back over that
 * channel. The watcher builds the environment with handover_environment before each start, and the
 * app reads it with read_handover. Carried text passes through carriable when sent and again in
 * ChannelReader::keep. ChannelReader holds an unfinished line in m_pending across take calls and
 * keeps the latest seal and place it saw.
 */
#include "app/session/watch_channel.h"

#include <algorithm>
#include <charconv>

namespace dorv::app {

namespace {

constexpr char const* k_channel = "DORV_WATCH_FD";
constexpr char const* k_restarts = "DORV_RESTARTS";
constexpr char const* k_carried_seal = "DORV_CARRIED_SEAL";
constexpr char const* k_carried_place = "DORV_CARRIED_PLACE";
constexpr char const* k_user_start = "DORV_USER_START_MS";

// Each line on the channel is one of these words, a space, and what it carries.
constexpr std::string_view k_seal_word = "seal";
constexpr std::string_view k_place_word = "place";

std::string_view word_of(Told what) { return what == Told::Seal ? k_seal_word : k_place_word; }

// The whole text must read as the type: "12" gives 12, while "", "12x", "+5" or a value out of
// range give none.
template<typename Number>
std::optional<Number> read_number(char const* text)
{
    if (text == nullptr)
        return std::nullopt;
    std::string_view const digits = text;
    Number value {};
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Strictly shorter than the limit: a line of exactly 16384 bytes is refused.
bool carriable(std::string_view line) { return line.size() < k_most_carried_line && line.find('\n') == std::string_view::npos; }

}

std::vector<char const*> handover_variables() { return { k_channel, k_restarts, k_carried_seal, k_carried_place, k_user_start }; }

std::vector<std::string> without_handover(std::vector<std::string> const& environment)
{
    std::vector<char const*> const ours = handover_variables();
    std::vector<std::string> out;
    for (std::string const& entry : environment) {
        // An entry with no '=' is compared as a whole name.
        std::string_view const name = std::string_view(entry).substr(0, entry.find('='));
        if (std::none_of(ours.begin(), ours.end(), [&](char const* variable) { return name == variable; }))
            out.push_back(entry);
    }
    return out;
}

std::vector<std::string> handover_environment(std::vector<std::string> const& environment, WatchHandover const& handover)
{
    // Earlier handover variables go first, so an old watcher's value never sits beside the new
    // one.
    std::vector<std::string> out = without_handover(environment);
    auto const add = [&out](char const* name, std::string const& value) { out.push_back(std::string(name) + "=" + value); };
    add(k_channel, std::to_string(handover.channel));
    if (handover.user_start_ms)
        add(k_user_start, std::to_string(*handover.user_start_ms));
    // At restarts 0 neither the count nor the carried lines are set, so the reader sees 0 and
    // empty lines.
    if (handover.restarts > 0) {
        add(k_restarts, std::to_string(handover.restarts));
        if (!handover.seal_line.empty() && carriable(handover.seal_line))
            add(k_carried_seal, handover.seal_line);
        if (!handover.place_line.empty() && carriable(handover.place_line))
            add(k_carried_place, handover.place_line);
    }
    return out;
}

std::optional<WatchHandover> read_handover(std::function<char const*(char const*)> const& lookup)
{
    // With no readable channel, the other variables are not read at all.
    std::optional<int> const channel = read_number<int>(lookup(k_channel));
    if (!channel)
        return std::nullopt;
    WatchHandover handover;
    handover.channel = *channel;
    handover.user_start_ms = read_number<std::uint64_t>(lookup(k_user_start));
    // A negative or unreadable count becomes 0; for example "-3" gives 0, which also leaves the
    // carried lines unread.
    handover.restarts = std::max(read_number<int>(lookup(k_restarts)).value_or(0), 0);
    if (handover.restarts > 0) {
        // Taken as they stand; carriable is not applied on this side.
        if (char const* seal = lookup(k_carried_seal))
            handover.seal_line = seal;
        if (char const* place = lookup(k_carried_place))
            handover.place_line = place;
    }
    return handover;
}

// For example, Seal with "abc" gives "seal abc\n".
std::optional<std::string> channel_line(Told what, std::string_view carried)
{
    if (!carriable(carried))
        return std::nullopt;
    std::string line(word_of(what));
    line += ' ';
    line += carried;
    line += '\n';
    return line;
}

void ChannelReader::take(std::string_view bytes)
{
    // Past the longest line that can carry anything (its word, the space, the line), the rest
    // of a line is dropped: what is kept of it is too long to be carried.
    constexpr std::size_t k_longest = k_most_carried_line + k_place_word.size() + 1;
    for (char const c : bytes) {
        if (c != '\n') {
            // m_pending stops growing at k_longest + 1 = 16391 chars. A place line cut there still
            // carries 16385 bytes, so keep refuses it rather than keeping it shortened.
            if (m_pending.size() <= k_longest)
                m_pending += c;
            continue;
        }
        // Bytes after the last '\n' wait in m_pending for the next take, so a line that is never
        // ended is never kept.
        keep(m_pending);
        m_pending.clear();
    }
}

void ChannelReader::keep(std::string_view line)
{
    std::size_t const space = line.find(' ');
    // A line with no space, the empty line included, is dropped.
    if (space == std::string_view::npos)
        return;
    std::string_view const word = line.substr(0, space);
    std::string_view const carried = line.substr(space + 1);
    if (!carriable(carried))
        return;
    // Unknown words are ignored. A later line replaces an earlier one of the same word, and "seal
    // \n" clears the seal to empty.
    if (word == k_seal_word)
        m_seal = carried;
    else if (word == k_place_word)
        m_place = carried;
}

}
