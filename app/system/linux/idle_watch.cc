#include "app/system/linux/idle_watch.h"

#include <limits>

namespace dorv::app {

namespace {

constexpr std::uint64_t ms_of(IdleWatch::Clock::duration duration)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::uint32_t saturated(std::uint64_t ms)
{
    return ms > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(ms);
}

}

static_assert(ms_of(IdleWatch::k_check_grace) < IdleWatch::k_watch_from_ms);

IdleWatch::IdleWatch(bool alarm_available)
    : m_available(alarm_available)
{
}

std::uint32_t IdleWatch::count_at(Clock::time_point now) const
{
    auto const passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_base_at).count();
    return saturated(std::uint64_t { m_base } + static_cast<std::uint64_t>(passed < 0 ? 0 : passed));
}

std::optional<std::uint32_t> IdleWatch::counted(Clock::time_point now) const
{
    if (m_state != State::Counting)
        return std::nullopt;
    std::uint32_t const count = count_at(now);
    if (count >= std::uint64_t { m_check_at } + ms_of(k_check_grace))
        return std::nullopt;
    return count;
}

std::optional<std::uint32_t> IdleWatch::check_at() const
{
    if (m_state != State::Counting)
        return std::nullopt;
    return m_check_at;
}

void IdleWatch::set_check_after(std::uint32_t idle_ms)
{
    m_check_at = saturated(std::uint64_t { idle_ms } + ms_of(k_check_every));
}

void IdleWatch::checked(std::uint32_t idle_ms, Clock::time_point now)
{
    // A ring for an earlier mark, or one taken in too late to tell whether the counter reached
    // the mark from the base or started again at an input since: the count's own check decides.
    if (m_state != State::Counting || idle_ms < m_check_at
        || count_at(now) >= std::uint64_t { m_check_at } + ms_of(k_check_grace))
        return;
    set_check_after(idle_ms);
}

IdleWatch::Alarm IdleWatch::read(std::uint32_t idle_ms, Clock::time_point now)
{
    if (!m_available)
        return Alarm::Keep;
    bool const away = idle_ms >= k_watch_from_ms;
    switch (m_state) {
    case State::Asking:
        if (!away)
            return Alarm::Keep;
        m_state = State::Setting;
        return Alarm::Set;
    case State::Setting:
        // The alarm was set before this reading was taken: any input after it rings.
        if (!away) {
            m_state = State::Asking;
            return Alarm::Silence;
        }
        break;
    case State::Counting:
        // Input since the base that the alarm did not tell of shows as a reading below the count.
        if (std::uint64_t { idle_ms } + k_miss_by_ms < count_at(now)) {
            m_state = State::Asking;
            if (++m_misses >= k_misses_to_give_up)
                m_available = false;
            return Alarm::Silence;
        }
        // A reading that agrees proves nothing of the alarm (no input came to ring it).
        break;
    }
    m_state = State::Counting;
    m_base = idle_ms;
    m_base_at = now;
    set_check_after(idle_ms);
    return Alarm::Keep;
}

IdleWatch::Alarm IdleWatch::rang()
{
    // The alarm works: the misses so far were something else.
    m_misses = 0;
    if (m_state == State::Asking)
        return Alarm::Keep;
    m_state = State::Asking;
    return Alarm::Silence;
}

}
