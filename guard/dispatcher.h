#pragma once

// The request dispatcher: turns one parsed request into one reply. Every call first brings
// the engine's clock up to date; `status`, `report`, `apps` and `sync` are answered here, every
// other request is a rule handler run by change_state under the state lock and saved when it
// succeeds. Called from many connection threads at once, beside the watch loop.

#include "core/json/json.h"
#include "core/model/request.h"
#include "core/result.h"
#include "guard/guard.h"
#include "guard/reply.h"
#include "platform/process_table.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorv {

// A report names at most this many visible processes; later ids are ignored.
inline constexpr std::size_t k_max_visible_pids = 500;

Reply handle_request(Guard& guard, Request const& request);

// One request's rule, run on the engine under the state lock.
using RuleHandler = std::function<Status(Engine&)>;

// Runs the handler under the state lock. Success is saved at once and answered ok without
// data; a refusal is answered with its sentence and saves nothing (handlers check everything
// before they change anything). A success whose save fails is undone and answered with
// "Dorv couldn't save the change: " and the system's error. Takes the save lock and the state
// lock itself (commit_change).
Reply change_state(Guard& guard, RuleHandler const& handler);

// The tray app's activity report: looks the process ids up under the process-list lock, then
// replaces the engine's report under the state lock. Never saves; always ok.
Reply take_report(Guard& guard, request::Report const& report, u64 now);

// A running program the Apps page may offer for a list.
struct RunningApp {
    std::string exe;                 // lower case
    std::string name;                // exe_display_name of the exe name as the system gives it
    std::optional<std::string> path; // as the process list gives it; none when unknown
    bool operator==(RunningApp const&) const = default;
};

// The programs of a process list that could be sealed, one per exe name (the first process
// met keeps the entry), sorted by exe. Windows' own folder and unsealable names are left out.
std::vector<RunningApp> running_apps(std::vector<platform::ProcessInfo> const& processes);

// The answer to `apps`: the running programs and the three catalogues (sealed presets,
// browsers, work presets). Refreshes the whole process table under the process-list lock and
// does not read the engine.
Reply list_running_apps(Guard& guard);

json::Value apps_reply_value(std::vector<RunningApp> const& running);

}
