#pragma once

// The guard program's command line: which mode runs, the usage text, and the `run` mode.

#include "core/result.h"
#include "guard/guard.h"
#include "guard/install.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

inline constexpr char const* k_usage_text = "usage: dorv-guard run | install | uninstall";
inline constexpr std::string_view k_relay_prefix = "chrome-extension://";

enum class Mode { Usage, Relay, Service, Install, Uninstall, Run };

struct ModeChoice {
    Mode mode { Mode::Usage };
    Update update { Update::No }; // uninstall only
    bool operator==(ModeChoice const&) const = default;
};

// Chooses the mode from the arguments after the program's path. Compared byte for byte, case
// and spaces included; the relay's prefix is tested first.
ModeChoice choose_mode(std::vector<std::string> const& arguments);

// The whole program, given the arguments after the program's path as UTF-8 text: returns the
// process's exit code (`run` only returns on failure).
int guard_main(std::vector<std::string> const& arguments);

// Binds the guard's listeners with the request dispatcher as their handler.
Status start_guard_listeners(std::shared_ptr<Guard> const& guard);

// What the `run` mode runs on; system_console_deps() gives the real ones.
struct ConsoleDeps {
    std::function<std::shared_ptr<Guard>()> start_guard;
    std::function<Status(std::shared_ptr<Guard> const&)> start_listeners;
    std::function<std::filesystem::path()> data_dir;
    // Never returns in the real program.
    std::function<void()> wait_forever;
    std::ostream* out { nullptr };
    std::ostream* err { nullptr };
};

ConsoleDeps system_console_deps();

// "dorv-guard: can't listen on port 47913 (<system error>). Is Dorv Guard already running?"
std::string bind_failure_message(std::string_view system_error);

// The `run` mode: starts the guard and its listeners, prints the banner and waits. Returns 1
// (after the message) only when the request port cannot be bound.
int run_in_console(ConsoleDeps const& deps);

}
