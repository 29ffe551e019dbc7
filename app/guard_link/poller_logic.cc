#include "app/guard_link/poller_logic.h"

#include "app/guard_link/guard_client.h"

#include <limits>
#include <utility>

namespace dorv::app {

namespace {

constexpr std::uint64_t k_minute_ms = 60000;
constexpr std::uint64_t k_idle_after_ms = 60000;
constexpr std::uint64_t k_bank_low_ms = 300000;
// A visit or an away period this close to its end brings the seal window soon.
constexpr std::uint64_t k_ending_ms = 90000;

json::Value const k_null;

// The value at `pointer` in `root`, null when there is none.
json::Value const& at(json::Value const& root, std::string_view pointer)
{
    json::Value const* found = json_pointer(root, pointer);
    return found ? *found : k_null;
}

bool is_false(json::Value const& value) { return value.is_bool() && !value.as_bool(); }

std::uint64_t uint_or_zero(json::Value const* value) { return value && value->is_uint() ? value->as_uint() : 0; }

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::optional<GuardEvent> read_event(json::Value const& element)
{
    if (!element.is_object())
        return std::nullopt;
    json::Value const* type = element.find("type");
    json::Value const* app = element.find("app");
    if (type == nullptr || !type->is_string() || app == nullptr || !app->is_string())
        return std::nullopt;
    GuardEvent event;
    event.app = app->as_string();
    std::string const& name = type->as_string();
    if (name == "sealed") {
        event.type = GuardEvent::Type::Sealed;
    } else if (name == "ended") {
        event.type = GuardEvent::Type::Ended;
    } else if (name == "unsealed") {
        event.type = GuardEvent::Type::Unsealed;
    } else if (name == "warning") {
        json::Value const* left = element.find("leftMs");
        if (left == nullptr || !left->is_uint())
            return std::nullopt;
        event.type = GuardEvent::Type::Warning;
        event.left_ms = left->as_uint();
    } else {
        return std::nullopt;
    }
    return event;
}

}

json::Value report_request(std::optional<std::uint32_t> front_pid, std::vector<std::uint32_t> const& visible_pids,
    std::uint64_t idle_ms)
{
    json::Value pids = json::Value::array();
    for (std::uint32_t const pid : visible_pids)
        pids.push(json::Value(pid));
    json::Value request = json::Value::object();
    request.set("type", "report");
    request.set("frontPid", front_pid ? json::Value(*front_pid) : json::Value());
    request.set("visiblePids", std::move(pids));
    request.set("idleMs", json::Value(idle_ms));
    return request;
}

json::Value status_request(PollerState const& state)
{
    json::Value request = json::Value::object();
    request.set("type", "status");
    request.set("since", json::Value(state.last_seq.value_or(k_since_nothing_seen)));
    return request;
}

json::Value const* json_pointer(json::Value const& root, std::string_view pointer)
{
    json::Value const* current = &root;
    if (pointer.empty())
        return current;
    if (pointer.front() != '/')
        return nullptr;
    pointer.remove_prefix(1);
    for (;;) {
        std::size_t const slash = pointer.find('/');
        std::string_view const raw = pointer.substr(0, slash);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else if (raw[i] == '~') {
                return nullptr;
            } else {
                token += raw[i];
            }
        }
        if (current->is_object()) {
            current = current->find(token);
            if (current == nullptr)
                return nullptr;
        } else if (current->is_array()) {
            // An index is "0" or digits without a leading zero.
            if (token.empty() || (token.size() > 1 && token.front() == '0'))
                return nullptr;
            std::size_t index = 0;
            for (char const c : token) {
                if (c < '0' || c > '9' || index > (std::numeric_limits<std::size_t>::max() - 9) / 10)
                    return nullptr;
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if (index >= current->as_array().size())
                return nullptr;
            current = &current->as_array()[index];
        } else {
            return nullptr;
        }
        if (slash == std::string_view::npos)
            return current;
        pointer.remove_prefix(slash + 1);
    }
}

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
        plan.guard_down = true;
        plan.tooltip = std::string(k_tooltip_guard_down);
        plan.timer = { false, state.last_corner, false };
        return plan;
    }

    json::Value const& data = status.value();
    bool const first = !state.last_seq.has_value();
    if (json::Value const& seq = at(data, "/seq"); seq.is_uint())
        state.last_seq = seq.as_uint();
    std::vector<GuardEvent> const events = read_events(json_pointer(data, "/events"));
    bool const card = [&] {
        json::Value const& style = at(data, "/snapshot/prefs/sealStyle");
        return style.is_string() && style.as_string() == "card";
    }();
    bool const notify = !is_false(at(data, "/snapshot/prefs/notify"));

    // Events from before the first answer belong to an earlier session of the tray app.
    if (!first) {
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

    plan.tooltip = bank_tooltip(json_pointer(data, "/snapshot/bankMs"));

    bool wanted = false;
    json::Value const& away = at(data, "/snapshot/away");
    if (!away.is_null()) {
        wanted = true;
        std::uint64_t const from = uint_or_zero(json_pointer(away, "/from"));
        std::uint64_t const limit = multiply_saturating(uint_or_zero(json_pointer(away, "/minutes")), k_minute_ms);
        std::uint64_t const counted = uint_or_zero(json_pointer(away, "/countedMs"));
        if (counted >= limit && state.asked_away_from != from) {
            state.asked_away_from = from;
            plan.ask_away = true;
        }
    } else {
        json::Value const& visits = at(data, "/snapshot/visits");
        wanted = visits.is_array() && !visits.as_array().empty();
    }

    json::Value const& corner_value = at(data, "/snapshot/prefs/timerCorner");
    std::string corner = corner_value.is_string() ? corner_value.as_string() : std::string("topRight");
    bool const corner_changed = corner != state.last_corner;
    bool const show = wanted && !is_false(at(data, "/snapshot/prefs/timer"));
    state.last_corner = corner;
    plan.timer = { show, std::move(corner), corner_changed };

    if (json::Value const* snapshot = json_pointer(data, "/snapshot"))
        plan.snapshot = *snapshot;
    return plan;
}

bool seal_likely(std::chrono::steady_clock::duration since_start, json::Value const& snapshot)
{
    if (since_start < k_start_up_watch)
        return true;
    json::Value const& visits = at(snapshot, "/visits");
    if (visits.is_array() && !visits.as_array().empty()) {
        json::Value const& bank = at(snapshot, "/bankMs");
        if (bank.is_uint() && bank.as_uint() < k_bank_low_ms)
            return true;
        for (json::Value const& visit : visits.as_array()) {
            json::Value const& left = at(visit, "/leftMs");
            if (left.is_uint() && left.as_uint() <= k_ending_ms)
                return true;
        }
    }
    json::Value const& away = at(snapshot, "/away");
    if (away.is_object()) {
        std::uint64_t const limit = multiply_saturating(uint_or_zero(json_pointer(away, "/minutes")), k_minute_ms);
        std::uint64_t const counted = uint_or_zero(json_pointer(away, "/countedMs"));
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
    json::Value const& list = at(snapshot, "/front/list");
    if (list.is_string() && list.as_string() == "work")
        return TrayState::WorkInFront;
    if (list.is_string() && list.as_string() == "sealed")
        return TrayState::SealedInFront;
    json::Value const& bank = at(snapshot, "/bankMs");
    if (!bank.is_uint() || bank.as_uint() < k_bank_low_ms)
        return TrayState::BankLow;
    return TrayState::Normal;
}

std::optional<TrayState> tray_change(PollerState& state, TrayState now)
{
    if (now == state.tray_state)
        return std::nullopt;
    state.tray_state = now;
    return now;
}

}
