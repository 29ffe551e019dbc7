#pragma once

// The service manager's contract on systemd, shared by the management side
// (service_manager.cc) and the service side (service_host.cc).
//
// - A service is a unit file `<name>.service` in /etc/systemd/system, or in the folder that
//   the environment variable DORV_SYSTEMD_UNIT_DIR names. `systemctl` is run by absolute path
//   (/bin/systemctl, or the program that DORV_SYSTEMCTL names) with an argument vector, never
//   through a shell.
// - Status reports go out through sd_notify: Running is READY=1 with a STATUS= text that names
//   the controls accepted; Stopped is STOPPING=1. The management side reads that text back, so a
//   service that accepts no Stop is refused a stop without being signalled, as on Windows.
// - Stop arrives as SIGTERM. It counts as a shut-down when `systemctl is-system-running`
//   answers "stopping" (a shut-down or reboot is under way) or "offline" (the system manager is
//   already gone, the last stage of a shut-down).

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::platform {

std::filesystem::path unit_dir();
std::string systemctl_path();
std::filesystem::path unit_path(std::string const& service);
std::string unit_name(std::string const& service);

// `what`, a colon and the text of the calling thread's errno.
std::string errno_text(std::string_view what);

// Runs systemctl with `args`, sharing our output; a non-zero exit is a failure.
Status systemctl(std::vector<std::string> args);

// The STATUS= text of a running service, naming the controls it accepts ("Running; accepts:
// stop, shut-down"), and the controls read back from it. A text that is not ours (the service
// sent none) reads as accepting stop and shut-down, as systemd always can stop a service.
std::string status_text_for(std::uint32_t accepted);
std::uint32_t accepted_from_status_text(std::string_view text);

}
