/*
 * Chooses what the guard program does from its first argument and runs it: relay, service,
 * install, uninstall or a run in the console. A missing or unknown argument prints the usage text
 * and gives exit code 2. The console run starts the guard, then its listeners, and reports through
 * ConsoleDeps, whose steps tests can replace; system_console_deps supplies the real ones.
 */
#include "guard/modes.h"

#include "guard/dispatcher.h"
#include "guard/relay.h"
#include "guard/listeners.h"
#include "guard/service.h"
#include "guard/start.h"
#include "guard/store.h"

#include "platform/environment.h"
#include "platform/process_io.h"
#include "platform/socket.h"

#include <iostream>

namespace dorv {

ModeChoice choose_mode(std::vector<std::string> const& arguments)
{
    if (arguments.empty())
        return {};
    std::string const& first = arguments[0];
    // A prefix match, so the argument may carry more text after k_relay_prefix.
    if (first.size() >= k_relay_prefix.size() && first.compare(0, k_relay_prefix.size(), k_relay_prefix) == 0)
        return { Mode::Relay };
    if (first == "service")
        return { Mode::Service };
    if (first == "install")
        return { Mode::Install };
    if (first == "uninstall") {
        // --update counts anywhere after uninstall: {"uninstall", "x", "--update"} gives
        // Update::Yes, and other extra arguments are ignored.
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i] == "--update")
                return { Mode::Uninstall, Update::Yes };
        }
        return { Mode::Uninstall, Update::No };
    }
    if (first == "run")
        return { Mode::Run };
    // No argument, or an unknown first one, gives the default choice.
    return {};
}

Status start_guard_listeners(std::shared_ptr<Guard> const& guard)
{
    // The handler holds the shared_ptr, so the Guard stays alive as long as the listener threads
    // hold the handler.
    return start_listeners([guard](Request const& request) { return handle_request(*guard, request); });
}

std::string bind_failure_message(std::string_view system_error)
{
    return "dorv-guard: can't listen on port " + std::to_string(k_request_port) + " (" + std::string(system_error)
        + "). Is Dorv Guard already running?";
}

int run_in_console(ConsoleDeps const& deps)
{
    auto guard = deps.start_guard();
    if (!guard) {
        // When the guard can't start, a probe of the request port separates a port already taken,
        // reported as a bind failure, from other start failures; with no probe set, the guard's
        // own error is shown.
        Status const port = deps.probe_request_port ? deps.probe_request_port() : Status {};
        *deps.err << (port ? guard.error() : bind_failure_message(port.error())) << "\n";
        deps.err->flush();
        return 1;
    }
    // start_listeners fails only when the request port can't be bound, so its error is reported as
    // a bind failure.
    if (auto listening = deps.start_listeners(*guard); !listening) {
        *deps.err << bind_failure_message(listening.error()) << "\n";
        deps.err->flush();
        return 1;
    }
    *deps.out << "Dorv Guard is running. Data: " << platform::path_to_utf8(deps.data_dir()) << ". Ctrl+C to stop.\n";
    deps.out->flush();
    // The guard lives on its own threads from here; this thread only keeps the process up.
    // No handler is installed: Ctrl+C ends the process at once, keeping what was saved last.
    deps.wait_forever();
    // Reached only if wait_forever returns.
    return 0;
}

ConsoleDeps system_console_deps()
{
    ConsoleDeps deps;
    deps.start_guard = [] { return start_guard(); };
    deps.start_listeners = [](std::shared_ptr<Guard> const& guard) { return start_guard_listeners(guard); };
    deps.probe_request_port = [] {
        auto listener = platform::listen_loopback(k_request_port);
        return listener ? Status {} : Status::failure(listener.error());
    };
    deps.data_dir = [] { return data_dir(); };
    deps.wait_forever = [] { platform::wait_forever(); };
    deps.out = &std::cout;
    deps.err = &std::cerr;
    return deps;
}

int guard_main(std::vector<std::string> const& arguments)
{
    ModeChoice const choice = choose_mode(arguments);
    switch (choice.mode) {
    case Mode::Relay:
        return relay_native_messages();
    case Mode::Service:
        return run_as_service(platform::system_service_host(), system_service_deps(), std::cerr);
    case Mode::Install:
        return install_service(system_install_deps());
    case Mode::Uninstall:
        return uninstall_service(system_install_deps(), choice.update);
    case Mode::Run:
        return run_in_console(system_console_deps());
    case Mode::Usage:
        break;
    }
    // Usage goes to standard error with exit code 2, set apart from the 1 that failed steps
    // return.
    std::cerr << k_usage_text << "\n";
    std::cerr.flush();
    return 2;
}

}
