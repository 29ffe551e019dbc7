#include "app/guard_link/poller_logic.h"

#include "app/guard_link/guard_client.h"
#include "core/model/request.h"
#include "core/model/status_answer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace dorv::app {

namespace {

constexpr std::uint64_t k_minute_ms = 60000;
constexpr std::uint64_t k_idle_after_ms = 60000;
constexpr std::uint64_t k_bank_low_ms = 300000;
// A visit or an away period this close to its end brings the seal window soon.
constexpr std::uint64_t k_ending_ms = 90000;

namespace answer = status_answer;

json::Value const k_null;

// The member `key` of `object`, null when there is none or `object` is no object: a missing
// or odd field never stops a pass.
json::Value const& member(json::Value const& object, std::string_view key)
{
    json::Value const* found = object.is_object() ? object.find(key) : nullptr;
    return found ? *found : k_null;
}

bool is_string(json::Value const& value, std::string_view text) { return value.is_string() && value.as_string() == text; }

bool is_false(json::Value const& value) { return value.is_bool() && !value.as_bool(); }

std::uint64_t uint_or_zero(json::Value const* value) { return value && value->is_uint() ? value->as_uint() : 0; }

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// An away period's length; minutes that are no unsigned integer count as 0.
std::uint64_t away_limit_ms(json::Value const& away)
{
    return multiply_saturating(uint_or_zero(&member(away, answer::away::k_minutes)), k_minute_ms);
}

bool has_visits(json::Value const& snapshot)
{
    json::Value const& visits = member(snapshot, answer::snapshot::k_visits);
    return visits.is_array() && !visits.as_array().empty();
}

std::optional<GuardEvent> read_event(json::Value const& element)
{
    if (!element.is_object())
        return std::nullopt;
    json::Value const& type = member(element, answer::event::k_type);
    json::Value const& app = member(element, answer::event::k_app);
    if (!type.is_string() || !app.is_string())
        return std::nullopt;
    auto const& names = answer::k_event_type_names;
    std::size_t const index = static_cast<std::size_t>(std::find(names.begin(), names.end(), type.as_string()) - names.begin());
    if (index == names.size())
        return std::nullopt;
    GuardEvent event;
    event.type = static_cast<GuardEvent::Type>(index);
    event.app = app.as_string();
    if (event.type == GuardEvent::Type::Warning) {
        json::Value const& left = member(element, answer::event::k_left_ms);
        if (!left.is_uint())
            return std::nullopt;
        event.left_ms = left.as_uint();
    }
    return event;
}

}

json::Value report_request(std::optional<std::uint32_t> front_pid, std::vector<std::uint32_t> const& visible_pids,
    std::uint64_t idle_ms)
{
    return request_value(request::Report { front_pid, idle_ms, visible_pids });
}

json::Value status_request(PollerState const& state)
{
    return request_value(request::Status { state.last_seq.value_or(k_since_nothing_seen) });
}

std::optional<PollerPlace> place_of(PollerState const& state)
{
    if (!state.guard_run || !state.last_seq)
        return std::nullopt;
    return PollerPlace { *state.guard_run, *state.last_seq };
}

void carry_on_from(PollerState& state, PollerPlace place)
{
    state.guard_run = place.guard_run;
    state.last_seq = place.last_seq;
    state.place_carried = true;
}

namespace {

// Whether `answer` goes on from the place carried over: the same run, at or past its number.
bool carried_place_holds(PollerState const& state, json::Value const& answer)
{
    json::Value const& seq = member(answer, answer::k_seq);
    json::Value const& run = member(answer, answer::k_started_after_boot_ms);
    return state.last_seq && state.guard_run && seq.is_uint() && seq.as_uint() >= *state.last_seq && run.is_uint()
        && run.as_uint() == *state.guard_run;
}

// Whether the answer holds events from before the app, judged with the place the poller is at
// (none before the first answer).
bool run_is_new_from(std::optional<std::uint64_t> last_seq, std::optional<std::uint64_t> guard_run,
    PollerState const& state, json::Value const& answer)
{
    // The numbers start again at 1 with each run: ones below the last seen are another run's.
    json::Value const& seq = member(answer, answer::k_seq);
    if (last_seq && seq.is_uint() && seq.as_uint() < *last_seq)
        return true;
    json::Value const& run = member(answer, answer::k_started_after_boot_ms);
    if (!run.is_uint())
        return false;
    if (guard_run)
        return run.as_uint() != *guard_run;
    if (last_seq)
        return false; // the answers before said no run: nothing to tell this one from
    if (!state.app_started)
        return false; // nothing to tell the run's start by: its old events stay dropped
    std::uint64_t const guard = run.as_uint();
    std::uint64_t const app = *state.app_started;
    if (guard >= app)
        return true;
    // The guard answered the first passes already: what it had recorded was before the app.
    return state.unanswered && app - guard <= static_cast<std::uint64_t>(std::chrono::milliseconds(k_started_with_app).count());
}

// A place carried over that the answer does not go on from is no place in this run: the
// answer is the app's first.
bool carried_place_lost(PollerState const& state, json::Value const& answer)
{
    return state.place_carried && !carried_place_holds(state, answer);
}

}

bool whole_run_is_new(PollerState const& state, json::Value const& answer)
{
    if (carried_place_lost(state, answer))
        return run_is_new_from(std::nullopt, std::nullopt, state, answer);
    return run_is_new_from(state.last_seq, state.guard_run, state, answer);
}

bool ask_for_whole_run(PollerState const& state, Result<json::Value> const& status)
{
    return status.ok() && state.last_seq != 0 && whole_run_is_new(state, status.value());
}

json::Value whole_run_request() { return request_value(request::Status { 0 }); }

std::vector<GuardEvent> read_events(json::Value const* events)
{
    std::vector<GuardEvent> out;
    if (events == nullptr || !events->is_array())
        return out;
    for (json::Value const& element : events->as_array()) {
        std::optional<GuardEvent> event = read_event(element);
        if (!event)
            return {};
        out.push_back(std::move(*event));
    }
    return out;
}

std::string warning_text(std::string_view app, std::uint64_t left_ms)
{
    std::uint64_t const minutes = left_ms / k_minute_ms + (left_ms % k_minute_ms != 0 ? 1 : 0);
    std::string text(app);
    text += " closes in ";
    text += std::to_string(minutes);
    text += minutes == 1 ? " minute." : " minutes.";
    return text;
}

std::string unsealed_text(std::string_view app) { return std::string(app) + " is unsealed."; }

std::string bank_tooltip(json::Value const* bank_ms)
{
    return "Dorv: " + std::to_string(uint_or_zero(bank_ms) / k_minute_ms) + " min in the bank";
}

PassPlan plan_pass(PollerState& state, Result<json::Value> const& status)
{
    PassPlan plan;
    bool const too_large_before = std::exchange(state.answer_too_large, false);
    if (!status.ok() && status.error() == k_reply_too_large) {
        // The guard is there and answering: the user is not told it is down, and nothing the
        // answer might have changed is undone.
        plan.answer_unread = true;
        plan.tooltip = std::string(k_tooltip_answer_too_large);
        if (!too_large_before)
            plan.log_line = "dorv: " + std::string(k_reply_too_large) + " It is asked again every second.";
        state.answer_too_large = true;
        return plan;
    }
    if (!status.ok()) {
        state.unanswered = true;
        plan.guard_down = true;
        plan.tooltip = std::string(k_tooltip_guard_down);
        plan.timer = { false, state.last_corner, false };
        return plan;
    }

    json::Value const& data = status.value();
    if (carried_place_lost(state, data)) {
        state.last_seq.reset();
        state.guard_run.reset();
    }
    state.place_carried = false;
    // Events from before the first answer belong to an earlier session of the tray app, unless
    // the guard's run began after the app's.
    bool const take_events = state.last_seq.has_value() || whole_run_is_new(state, data);
    if (json::Value const& seq = member(data, answer::k_seq); seq.is_uint())
        state.last_seq = seq.as_uint();
    if (json::Value const& run = member(data, answer::k_started_after_boot_ms); run.is_uint())
        state.guard_run = run.as_uint();
    state.unanswered = false;
    std::vector<GuardEvent> const events = read_events(&member(data, answer::k_events));
    json::Value const& snapshot = member(data, answer::k_snapshot);
    json::Value const& prefs = member(snapshot, answer::snapshot::k_prefs);
    bool const card = is_string(member(prefs, answer::prefs::k_seal_style), form::SealStyleName::name(SealStyle::Card));
    bool const notify = !is_false(member(prefs, answer::prefs::k_notify));

    if (take_events) {
        for (GuardEvent const& event : events) {
            switch (event.type) {
            case GuardEvent::Type::Sealed:
                plan.events.emplace_back(OpenSeal { event.app, false, card });
                break;
            case GuardEvent::Type::Ended:
                plan.events.emplace_back(OpenSeal { event.app, true, card });
                break;
            case GuardEvent::Type::Warning:
                if (notify)
                    plan.events.emplace_back(Notify { warning_text(event.app, event.left_ms) });
                break;
            case GuardEvent::Type::Unsealed:
                if (notify)
                    plan.events.emplace_back(Notify { unsealed_text(event.app) });
                break;
            }
        }
    }

    plan.tooltip = bank_tooltip(&member(snapshot, answer::snapshot::k_bank_ms));

    bool wanted = false;
    json::Value const& away = member(snapshot, answer::snapshot::k_away);
    if (!away.is_null()) {
        wanted = true;
        std::uint64_t const from = uint_or_zero(&member(away, answer::away::k_from));
        std::uint64_t const limit = away_limit_ms(away);
        std::uint64_t const counted = uint_or_zero(&member(away, answer::away::k_counted_ms));
        if (counted >= limit && state.asked_away_from != from) {
            state.asked_away_from = from;
            plan.ask_away = true;
        }
    } else {
        wanted = has_visits(snapshot);
    }

    json::Value const& corner_value = member(prefs, answer::prefs::k_timer_corner);
    std::string corner(corner_value.is_string() ? corner_value.as_string() : form::TimerCornerName::name(TimerCorner::TopRight));
    bool const corner_changed = corner != state.last_corner;
    bool const show = wanted && !is_false(member(prefs, answer::prefs::k_timer));
    state.last_corner = corner;
    plan.timer = { show, std::move(corner), corner_changed };

    plan.snapshot = snapshot;
    return plan;
}

namespace {

bool is_true(json::Value const& value) { return value.is_bool() && value.as_bool(); }

// Whether the list of texts `names` holds `name`, a text.
bool names_in(json::Value const& names, json::Value const& name)
{
    return name.is_string()
        && std::any_of(names.as_array().begin(), names.as_array().end(),
            [&](json::Value const& entry) { return is_string(entry, name.as_string()); });
}

}

bool seal_likely(std::chrono::steady_clock::duration since_start, json::Value const& snapshot)
{
    // A program's seal comes in the user's look; only the full-screen one is kept ready (the
    // card is never made ready, so a window that user would never see costs nothing).
    json::Value const& prefs = member(snapshot, answer::snapshot::k_prefs);
    bool const card = is_string(member(prefs, answer::prefs::k_seal_style), form::SealStyleName::name(SealStyle::Card));
    if (since_start < k_start_up_watch && !card)
        return true;
    if (has_visits(snapshot) && !card) {
        json::Value const& bank = member(snapshot, answer::snapshot::k_bank_ms);
        bool const bank_low = bank.is_uint() && bank.as_uint() < k_bank_low_ms;
        json::Value const& playing = member(snapshot, answer::snapshot::k_playing);
        for (json::Value const& visit : member(snapshot, answer::snapshot::k_visits).as_array()) {
            // A visit whose program is neither in front nor in sight counts no time, and ends
            // no sooner for the wait (a guard that names no programs played: every visit runs).
            if (playing.is_array() && !names_in(playing, member(visit, answer::visit::k_app)))
                continue;
            json::Value const& left = member(visit, answer::visit::k_left_ms);
            if (left.is_uint() && left.as_uint() <= k_ending_ms)
                return true;
            // Emergency minutes never spend the bank.
            if (bank_low && !is_true(member(visit, answer::visit::k_pocket)))
                return true;
        }
    }
    json::Value const& away = member(snapshot, answer::snapshot::k_away);
    if (away.is_object()) {
        std::uint64_t const limit = away_limit_ms(away);
        std::uint64_t const counted = uint_or_zero(&member(away, answer::away::k_counted_ms));
        if (limit <= k_ending_ms || counted >= limit - k_ending_ms)
            return true;
    }
    return false;
}

TrayState choose_tray_state(bool guard_down, std::uint64_t idle_ms, json::Value const& snapshot)
{
    if (guard_down)
        return TrayState::GuardDown;
    if (idle_ms > k_idle_after_ms)
        return TrayState::Idle;
    json::Value const& list = member(member(snapshot, answer::snapshot::k_front), answer::front::k_list);
    if (is_string(list, form::ListName::name(List::Work)))
        return TrayState::WorkInFront;
    if (is_string(list, form::ListName::name(List::Sealed)))
        return TrayState::SealedInFront;
    json::Value const& bank = member(snapshot, answer::snapshot::k_bank_ms);
    if (!bank.is_uint() || bank.as_uint() < k_bank_low_ms)
        return TrayState::BankLow;
    return TrayState::Normal;
}

bool may_be_idle_by_now(std::uint64_t idle_ms, std::chrono::steady_clock::duration since)
{
    // Whole milliseconds rounded up, so the estimate never falls short of the time passed.
    auto const passed = std::chrono::ceil<std::chrono::milliseconds>(since).count();
    std::uint64_t const grown = passed <= 0 ? 0 : static_cast<std::uint64_t>(passed);
    return idle_ms > k_idle_after_ms || grown > k_idle_after_ms - idle_ms;
}

std::optional<TrayState> tray_change(PollerState& state, TrayState now)
{
    if (now == state.tray_state)
        return std::nullopt;
    state.tray_state = now;
    return now;
}

}
