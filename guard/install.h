#pragma once

// Setting the guard up as the service DorvGuard and removing it again.

#include "core/model/records.h"
#include "core/result.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/service_manager.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace dorv {

inline constexpr char const* k_service_description = "Keeps Dorv's sealed apps sealed and counts your work apps toward the bank.";
inline constexpr char const* k_uninstall_locked_message
    = "dorv-guard: Dorv is locked. It can be uninstalled once the lock ends, or after choosing an easier level in Dorv.";

// A failed guard that stopped itself is restarted after 2 s, three times, the count starting
// afresh after an hour without failure.
inline constexpr std::uint32_t k_failure_reset_secs = 3600;
inline constexpr std::uint32_t k_failure_restart_delay_ms = 2000;

// Quoting by the usual rule of Windows command lines (platform/command_line.h).
using platform::quote_argument;

// The service's command line: the program's quoted path, a space and `service`.
std::string service_command_line(std::string_view program_path);

// What install and uninstall run on. system_install_deps() gives the real ones.
struct InstallDeps {
    std::function<Result<std::unique_ptr<platform::ServiceManager>>(std::uint32_t access)> open_manager;
    std::function<Result<std::string>()> executable_path;
    std::function<std::filesystem::path()> data_dir;
    std::function<Saved()> load_store;
    platform::Clock const* clock { nullptr };
    // Ends the given process at once, the way the running guard is ended when it will not
    // stop. Whether it worked is not asked.
    std::function<void(std::uint32_t pid)> force_kill;
    std::ostream* out { nullptr };
    std::ostream* err { nullptr };
};

InstallDeps system_install_deps();

// Whether `uninstall` was given --update, which skips the lock check.
enum class Update : bool { No, Yes };

// Exit codes: 0 done, 1 a step failed (the message says so on the error stream).
int install_service(InstallDeps const& deps);
// Exit codes: 0 done, 1 a step failed, 2 refused because a lock is in force (nothing touched).
int uninstall_service(InstallDeps const& deps, Update update);

}
