#pragma once

// What passes between the app's watcher and the app it runs. Down, once per start, through the
// app's environment: how many times the app was started again, what the app before it had told,
// when the user started the program, and the channel's end. Up, over the channel: one line each
// time the app has something to carry across a fault, the latest of each kind kept.
//
// Only the forms, free of any process: the watcher (app/watcher) and the app
// (app/shell/gtk/watched_start) move the bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app {

// A carried line this long or longer is not carried.
inline constexpr std::size_t k_most_carried_line = 16 * 1024;

// What the watcher hands one start of the app.
struct WatchHandover {
    // Where the app tells the watcher: the number of the channel's writing end.
    int channel { -1 };
    // How many times the app has been started again after a fault; 0 at the user's own start.
    int restarts { 0 };
    // The seal the app showed when it failed, as it told it; empty for none. Only handed on a
    // start after a fault, as is the place.
    std::string seal_line;
    // How far the app that failed had followed the guard, as it told it; empty when it never
    // told.
    std::string place_line;
    // When the user (or the login) started the watcher, in ms on the clock since the system's
    // start: the app's own start, however much later its process was made.
    std::optional<std::uint64_t> user_start_ms;
};

// `environment` ("NAME=value" texts) without any handover variable found there (an earlier
// watcher's).
std::vector<std::string> without_handover(std::vector<std::string> const& environment);

// That, with `handover` added.
std::vector<std::string> handover_environment(std::vector<std::string> const& environment, WatchHandover const& handover);

// The handover in the environment that `lookup` reads (a variable's value, or null); none when
// it names no channel, as for an app that runs unwatched. A value that doesn't read as its kind
// is taken as absent.
std::optional<WatchHandover> read_handover(std::function<char const*(char const*)> const& lookup);

// The variables of the handover, which the app takes out of its environment once read: the
// programs it starts are not the watcher's.
std::vector<char const*> handover_variables();

// What a line on the channel carries.
enum class Told { Seal, Place };

// The line (with its line end) that tells `carried`; none when it can't be carried: too long,
// or more than one line.
std::optional<std::string> channel_line(Told what, std::string_view carried);

// The watcher's side of the channel: the bytes as they come, in pieces of any size; a line too
// long, unfinished when the channel ends, or of no known kind is passed over.
class ChannelReader {
public:
    void take(std::string_view bytes);
    std::string const& seal() const { return m_seal; }
    std::string const& place() const { return m_place; }

private:
    std::string m_pending;
    std::string m_seal;
    std::string m_place;

    void keep(std::string_view line);
};

}
