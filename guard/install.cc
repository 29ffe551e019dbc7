#include "guard/install.h"

#include "core/engine/clock_reading.h"
#include "guard/service.h"
#include "guard/store.h"
#include "platform/environment.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <iostream>

namespace dorv {

using namespace platform;

std::string service_command_line(std::string_view program_path)
{
    return quote_argument(program_path) + " " + k_service_launch_argument;
}

int install_service(InstallDeps const& deps)
{
    auto fail = [&](char const* reason) {
        *deps.err << "dorv-guard: couldn't install (" << reason << "). Run this as administrator.\n";
        deps.err->flush();
        return 1;
    };

    auto manager = deps.open_manager(manager_access::connect | manager_access::create_service);
    if (!manager)
        return fail(k_reason_call_failed);
    auto path = deps.executable_path();
    if (!path)
        return fail(k_reason_call_failed);

    ServiceConfig config;
    config.name = k_service_name;
    config.display_name = k_service_display_name;
    config.service_type = k_service_own_process;
    config.start_type = k_service_auto_start;
    config.error_control = k_service_error_normal;
    config.command_line = service_command_line(*path);
    // The handles close in reverse order (service, then manager) however this ends. A service
    // created before a failing step stays registered: nothing is undone.
    auto service = (*manager)->create_service(config, service_access::change_config | service_access::start);
    if (!service)
        return fail(k_reason_call_failed);

    FailureActions actions;
    actions.reset_period_secs = k_failure_reset_secs;
    actions.actions.assign(3, FailureAction { k_action_restart, k_failure_restart_delay_ms });
    // The guard runs without these. One the system refuses fails the install like any other
    // step; one the system doesn't offer at all (wine has no failure-actions flag) is named and
    // gone without, so the guard still runs there.
    struct Setting {
        char const* what;
        std::function<Status()> set;
    };
    Setting const settings[] = {
        { "the service's description", [&] { return (*service)->set_description(k_service_description); } },
        { "restarting the service when it fails", [&] { return (*service)->set_failure_actions(actions); } },
        { "restarting the service when it stops with an error", [&] { return (*service)->set_failure_actions_on_non_crash(true); } },
    };
    for (Setting const& setting : settings) {
        Status const set = setting.set();
        if (set)
            continue;
        if (set.error() != k_setting_not_offered)
            return fail(k_reason_call_failed);
        *deps.err << "dorv-guard: this system has no setting for " << setting.what << ", so Dorv Guard is installed without it.\n";
        deps.err->flush();
    }
    if (!(*service)->start())
        return fail(k_reason_call_failed);

    service.value().reset();
    manager.value().reset();
    *deps.out << "Dorv Guard is installed and running. Data: " << platform::path_to_utf8(deps.data_dir()) << "\n";
    deps.out->flush();
    return 0;
}

int uninstall_service(InstallDeps const& deps, Update update)
{
    Saved saved = deps.load_store();
    if (update == Update::No) {
        Engine engine = new_engine(std::move(saved));
        // The weekly ranges count at this very minute, not at one a running guard last stored.
        engine.minute_of_week = static_cast<u16>(deps.clock->minute_of_week() % k_minutes_per_week);
        if (lock_in_force_at(engine, deps.clock->now_ms())) {
            *deps.err << k_uninstall_locked_message << "\n";
            deps.err->flush();
            return 2;
        }
    }

    auto fail = [&](char const* reason) {
        *deps.err << "dorv-guard: couldn't remove it (" << reason << "). Run this as administrator.\n";
        deps.err->flush();
        return 1;
    };

    auto manager = deps.open_manager(manager_access::connect);
    if (!manager)
        return fail(k_reason_call_failed);
    auto service = (*manager)->open_service(k_service_name,
        service_access::delete_ | service_access::stop | service_access::query_status);
    if (!service)
        return fail(k_reason_call_failed);
    auto status = (*service)->query_status();
    if (!status)
        return fail(k_reason_call_failed);
    std::uint32_t const state = status->status.current_state;
    if (state < service_state::stopped || state > service_state::paused)
        return fail(k_reason_invalid_state);

    if (state != service_state::stopped) {
        std::uint32_t const pid = status->process_id;
        // A guard under a lock does not accept the stop (only --update gets this far then):
        // a running one is ended by force so the new program can take its place.
        if (!(*service)->control(service_control::stop) && state == service_state::running)
            deps.force_kill(pid);
    }

    if (!(*service)->delete_service())
        return fail(k_reason_call_failed);
    service.value().reset();
    manager.value().reset();
    *deps.out << "Dorv Guard is removed.\n";
    deps.out->flush();
    return 0;
}

InstallDeps system_install_deps()
{
    InstallDeps deps;
    deps.open_manager = [](std::uint32_t access) { return open_service_manager(access); };
    deps.executable_path = [] { return running_executable_path(); };
    deps.data_dir = [] { return data_dir(); };
    deps.load_store = [] { return load_store(); };
    deps.clock = &system_clock();
    deps.force_kill = [](std::uint32_t pid) {
        if (pid == 0)
            return;
        // Only the process seen right now is hit, never one that reuses its id later.
        auto table = make_process_table();
        table->refresh_one(pid);
        if (auto info = table->find(pid))
            (void)close_process(pid, info->start_time);
    };
    deps.out = &std::cout;
    deps.err = &std::cerr;
    return deps;
}

}
