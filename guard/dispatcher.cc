/*
 * Turns each parsed request into a reply. handle_request reads the time, brings the engine's clock
 * up to date, and visits the request with Dispatch, whose cases either answer directly or hand a
 * rule to change_state, which commits it through commit_change. Three locks are used: process_lock
 * for the process table, state_lock for the engine, and save_lock, which is taken before
 * state_lock wherever both are held here. Running-app lists come from the process table, filtered
 * and deduplicated by lower-case exe name.
 */
#include "guard/dispatcher.h"

#include "core/apps/display_name.h"
#include "core/apps/presets.h"
#include "core/apps/rules.h"
#include "core/engine/clock_reading.h"
#include "core/engine/lists.h"
#include "core/engine/locks.h"
#include "core/engine/sites.h"
#include "core/engine/status.h"
#include "core/engine/sync.h"
#include "core/engine/visits.h"
#include "core/model/records_json.h"
#include "core/text/unicode.h"
#include "guard/text_buffers.h"
#include "guard/watch_loop.h"
#include "platform/random.h"
#include "platform/sha256.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace dorv {

namespace {

// Programs under Windows' own folder are never offered, whatever their exe name.
constexpr std::string_view k_windows_folder = "c:\\windows";

// Built once on first use (a function-local static, whose initialisation the language makes
// thread-safe) and shared by lock building and unlocking: random bytes and SHA-256 from the
// platform.
LockCrypto const& system_crypto()
{
    static LockCrypto const crypto {
        [](std::uint8_t* out, std::size_t n) { return platform::random_bytes(out, n); },
        [](std::string_view bytes) { return platform::sha256(bytes); },
    };
    return crypto;
}

json::Value rules_value(std::vector<AppRule> const& rules)
{
    json::Array items;
    items.reserve(rules.size());
    for (auto const& rule : rules)
        items.push_back(app_rule_to_value(rule));
    return json::Value::array(std::move(items));
}

// Brings the engine's clock up to date. Every request starts with this, under its own short
// holding of the state lock; the watch loop may run between it and the request's case.
void update_clock(Guard& guard)
{
    // Read the clock before taking the lock: the boot time comes from /proc, and every
    // connection thread passes through here.
    u16 minute = guard.clock->minute_of_week();
    u64 boot = guard.clock->boot_time_secs();
    {
        std::lock_guard lock(guard.state_lock);
        // Only a restart lock can change the persisted record here (it ends after a restart);
        // without one, the state lock alone is enough and no save is waited for.
        if (guard.engine.saved.lock_key.kind != LockKind::Restart) {
            set_clock(guard.engine, minute, boot);
            return;
        }
    }
    // With a restart lock the state lock is dropped and then retaken after the save lock, so the
    // clock change waits for any holder of the save lock; the lock kind is not checked again
    // before set_clock.
    std::lock_guard order(guard.save_lock);
    std::lock_guard lock(guard.state_lock);
    set_clock(guard.engine, minute, boot);
}

// The time is read before the state lock; extension_seen_at is loaded once under it, and the
// status text is written into a reused buffer from take_text_buffer.
Reply answer_status(Guard& guard, request::Status const& req)
{
    u64 t = guard.clock->now_ms();
    std::lock_guard lock(guard.state_lock);
    u64 const extension_seen_at = guard.extension_seen_at.load();
    return Reply::success_written([&](std::string buffer) {
        return status_reply_text(guard.engine, req.since, t, extension_seen_at, std::move(buffer));
    }, take_text_buffer());
}

Reply answer_sync(Guard& guard, request::Sync const& req, u64 now)
{
    // The extension counts as seen at `now` even when the sync below cannot be saved.
    guard.extension_seen_at.exchange(now);
    std::string today = guard.clock->local_date(now);
    SyncReply reply;
    // A sync that cannot be saved is undone, so the extension sends its counts again.
    Status committed = commit_change(guard, [&](Engine& engine) {
        apply_sync(engine, req, now, today);
        reply = sync_reply(engine, now);
        return Status {};
    });
    if (!committed)
        return Reply::failure(committed.error());
    return Reply::success(to_value(reply));
}

Reply answer_lock(Guard& guard, request::Lock const& req, u64 now)
{
    // The current saved key is read through this callback under its own short hold of the state
    // lock, so building the new key runs without the lock; the built key is then moved into
    // lock_rule under change_state.
    auto key = build_lock_key(req.key, system_crypto(), [&guard] {
        std::lock_guard lock(guard.state_lock);
        return guard.engine.saved.lock_key;
    });
    if (!key)
        return Reply::failure(key.error());
    return change_state(guard, [&](Engine& engine) { return lock_rule(engine, req.until, std::move(*key), now); });
}

// A rule handler of the form `Status rule(Engine&, R const&, u64 now)` as a RuleHandler.
template<typename R>
Reply run_rule(Guard& guard, Status (*rule)(Engine&, R const&, u64), R const& req, u64 now)
{
    return change_state(guard, [&](Engine& engine) { return rule(engine, req, now); });
}

// Every request type has its case here; a type without one does not compile.
struct Dispatch {
    Guard& guard;
    u64 now;

    Reply operator()(request::Status const& r) const { return answer_status(guard, r); }
    Reply operator()(request::Report const& r) const { return take_report(guard, r, now); }
    Reply operator()(request::Open const& r) const { return run_rule(guard, &open_rule, r, now); }
    Reply operator()(request::End const& r) const { return run_rule(guard, &end_rule, r, now); }
    Reply operator()(request::StartAway const& r) const { return run_rule(guard, &start_away_rule, r, now); }
    Reply operator()(request::EndAway const& r) const { return run_rule(guard, &end_away_rule, r, now); }
    Reply operator()(request::Add const& r) const { return run_rule(guard, &add_rule, r, now); }
    Reply operator()(request::Remove const& r) const { return run_rule(guard, &remove_rule, r, now); }
    Reply operator()(request::SetLevel const& r) const { return run_rule(guard, &set_level_rule, r, now); }
    Reply operator()(request::SetPrefs const& r) const { return run_rule(guard, &set_prefs_rule, r, now); }
    Reply operator()(request::Setup const& r) const { return run_rule(guard, &setup_rule, r, now); }
    Reply operator()(request::AddSite const& r) const
    {
        return change_state(guard, [&](Engine& engine) { return add_site(engine, r.list, r.site, now); });
    }
    Reply operator()(request::RemoveSite const& r) const { return run_rule(guard, &remove_site_rule, r, now); }
    Reply operator()(request::CancelSiteRemove const& r) const { return run_rule(guard, &cancel_site_remove_rule, r, now); }
    Reply operator()(request::Lock const& r) const { return answer_lock(guard, r, now); }
    Reply operator()(request::Unlock const& r) const
    {
        return change_state(guard, [&](Engine& engine) { return unlock_rule(engine, r, now, system_crypto()); });
    }
    Reply operator()(request::AddWindow const& r) const { return run_rule(guard, &add_window_rule, r, now); }
    Reply operator()(request::RemoveWindow const& r) const { return run_rule(guard, &remove_window_rule, r, now); }
    Reply operator()(request::CancelRemove const& r) const { return run_rule(guard, &cancel_remove_rule, r, now); }
    Reply operator()(request::Apps const&) const { return list_running_apps(guard); }
    Reply operator()(request::Sync const& r) const { return answer_sync(guard, r, now); }
};

}

Reply handle_request(Guard& guard, Request const& request)
{
    // The time is read before update_clock runs, so `now` may be slightly earlier than the clock
    // reading the engine then holds.
    u64 now = guard.clock->now_ms();
    update_clock(guard);
    return std::visit(Dispatch { guard, now }, request);
}

Reply change_state(Guard& guard, RuleHandler const& handler)
{
    Status status = commit_change(guard, handler);
    if (!status)
        return Reply::failure(status.error());
    return Reply::success();
}

Reply take_report(Guard& guard, request::Report const& report, u64 now)
{
    std::optional<std::string> front;
    std::vector<std::string> visible;
    {
        std::lock_guard lock(guard.process_lock);
        if (report.front_pid)
            front = process_name(*guard.processes, *report.front_pid);
        // At most k_max_visible_pids ids are looked up, so 600 ids give 500 lookups; ids without a
        // name are dropped, and only these lookups hold the process lock.
        std::size_t count = std::min(report.visible_pids.size(), k_max_visible_pids);
        visible.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto name = process_name(*guard.processes, report.visible_pids[i]))
                visible.push_back(std::move(*name));
        }
    }
    // Sorting then unique leaves each name once, so three pids of one program give one entry; the
    // front name is kept as it is.
    std::sort(visible.begin(), visible.end());
    visible.erase(std::unique(visible.begin(), visible.end()), visible.end());

    std::lock_guard lock(guard.state_lock);
    // The new report replaces the old one whole, stamped with the request's time.
    guard.engine.report = ForegroundReport { std::move(front), std::move(visible), report.idle_ms, now };
    return Reply::success();
}

std::vector<RunningApp> running_apps(std::vector<platform::ProcessInfo> const& processes)
{
    std::vector<RunningApp> apps;
    std::set<std::string> seen;
    for (auto const& process : processes) {
        // Names and paths are made valid UTF-8 before any comparison or output, since the process
        // list gives bytes.
        std::string name = to_valid_utf8(process.name);
        std::optional<std::string> path;
        if (!process.path.empty()) {
            path = to_valid_utf8(process.path);
            // The full lower-case mapping makes the folder test case-blind:
            // C:\Windows\System32\x.exe lowers to a string starting with k_windows_folder, so it
            // is skipped.
            if (to_lower_full(*path).starts_with(k_windows_folder))
                continue;
        }
        if (!is_sealable_exe(name))
            continue;
        // The lower-case exe is the duplicate key: Foo.exe and foo.exe give the same key, so the
        // first process met keeps its display name and path.
        std::string exe = to_lower_full(name);
        if (!seen.insert(exe).second)
            continue;
        apps.push_back(RunningApp { std::move(exe), exe_display_name(name), std::move(path) });
    }
    std::sort(apps.begin(), apps.end(), [](RunningApp const& a, RunningApp const& b) { return a.exe < b.exe; });
    return apps;
}

json::Value apps_reply_value(std::vector<RunningApp> const& running)
{
    json::Array items;
    items.reserve(running.size());
    for (auto const& app : running) {
        auto v = json::Value::object();
        v.set("exe", app.exe);
        v.set("name", app.name);
        v.set("path", app.path ? json::Value(*app.path) : json::Value());
        items.push_back(std::move(v));
    }
    auto reply = json::Value::object();
    reply.set("browsers", rules_value(browser_rules()));
    reply.set("running", json::Value::array(std::move(items)));
    reply.set("sealed", rules_value(sealed_presets()));
    reply.set("work", rules_value(work_presets()));
    return reply;
}

Reply list_running_apps(Guard& guard)
{
    // Refresh and read happen under one hold of the process lock, so report lookups never see the
    // table halfway through a refresh.
    std::lock_guard lock(guard.process_lock);
    guard.processes->refresh_all();
    return Reply::success(apps_reply_value(running_apps(guard.processes->list())));
}

}
