#pragma once

// The idle time while the user is away, counted by the clock instead of asked of the X server
// every time. Once a reading says the user has been away a while, the probe sets an alarm on
// the server's idle counter that rings at the next input; a reading taken after the alarm is
// set is the base, and until the alarm rings the idle time is that base plus the time passed.
// A second alarm, the check, rings when the server's idle counter reaches where the count says
// it will be a little later; while its rings come on time the count holds, and the server is
// never asked (a question would wake the probe's thread for its answer; a ring waits in the
// connection until the next look). A check that does not ring on time has the server asked,
// both to keep the count honest and to find an input alarm that never rings (the count then
// runs ahead of the readings): after a few such misses with no input ring heard since, the
// watch is given up and every look asks. Only an input ring shows the input alarm works; a
// check that agrees with the count only shows that no input came.
//
// Only the decisions: the probe (activity_probe.cc) asks the server, sets the alarms and passes
// in what came back. Not thread-safe: one per probe.

#include <chrono>
#include <cstdint>
#include <optional>

namespace dorv::app {

class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Away at least this long before the alarm is set: below it the user is at the machine,
    // and each pause in typing would set it again.
    static constexpr std::uint32_t k_watch_from_ms = 2000;
    // While counting, the check alarm rings this far on in the count each time.
    static constexpr Clock::duration k_check_every = std::chrono::seconds(10);
    // A check ring taken this much later than the count said is not waited for: the server is
    // asked instead. Less than k_watch_from_ms, so a counter that started again at an input
    // the input alarm missed cannot reach the check's mark within it.
    static constexpr Clock::duration k_check_grace = std::chrono::milliseconds(1500);
    // A reading this far below the count, with no ring heard, is a miss.
    static constexpr std::uint32_t k_miss_by_ms = 1000;
    // Misses with no ring between them before the watch is given up.
    static constexpr int k_misses_to_give_up = 3;

    // What the probe is to do with the alarm after a step.
    enum class Alarm {
        Keep,
        // Set it to ring at the next input.
        Set,
        // Stop its ringing (it would ring at every input while the user is at the machine).
        Silence,
    };

    // `alarm_available`: the server has an idle counter to set an alarm on.
    explicit IdleWatch(bool alarm_available);

    // The idle time by the clock, or none when the server must be asked (not counting, or a
    // check ring did not come on time).
    std::optional<std::uint32_t> counted(Clock::time_point now) const;

    // While counting, the server's idle time at which the check alarm is to ring next; none
    // otherwise (the probe then silences it).
    std::optional<std::uint32_t> check_at() const;

    // The check alarm rang with the server's idle counter at `idle_ms`, taken in at `now`: on
    // time, the count holds and the next check is set further on; late, or from before the
    // count began, it is let go.
    void checked(std::uint32_t idle_ms, Clock::time_point now);

    // A reading of the server's idle time, taken with every event sent before it already in
    // (so a ring sent before it has been heard).
    Alarm read(std::uint32_t idle_ms, Clock::time_point now);

    // The alarm rang: input came.
    Alarm rang();

    bool counting() const { return m_state == State::Counting; }

private:
    enum class State {
        // Each look asks the server.
        Asking,
        // The alarm was asked for; the next reading is taken after the server set it.
        Setting,
        // The idle time is the base plus the time passed.
        Counting,
    };
    bool m_available;
    State m_state { State::Asking };
    std::uint32_t m_base { 0 };
    Clock::time_point m_base_at {};
    std::uint32_t m_check_at { 0 };
    int m_misses { 0 };

    std::uint32_t count_at(Clock::time_point now) const;
    void set_check_after(std::uint32_t idle_ms);
};

}
