/*
 * Implements the systemd side of the service manager: where unit files and systemctl are found,
 * running systemctl with an argument vector, and encoding the accepted controls into the STATUS=
 * text and reading them back. status_text_for and accepted_from_status_text are inverses for the
 * stop, pause and shut-down bits.
 */
#include "platform/linux/systemd.h"

#include "platform/linux/run_program.h"
#include "platform/os_error.h"
#include "platform/service_manager.h"

#include <cerrno>
#include <cstdlib>

namespace dorv::platform {

namespace fs = std::filesystem;

namespace {

constexpr char const* k_default_unit_dir = "/etc/systemd/system";
constexpr char const* k_default_systemctl = "/bin/systemctl";
constexpr std::string_view k_running_prefix = "Running; accepts: ";

std::string env_or(char const* name, char const* fallback)
{
    // A variable that is set but empty counts as unset.
    char const* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::string joined(std::vector<std::string> const& args)
{
    std::string text;
    for (auto const& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

}

fs::path unit_dir() { return env_or("DORV_SYSTEMD_UNIT_DIR", k_default_unit_dir); }
std::string systemctl_path() { return env_or("DORV_SYSTEMCTL", k_default_systemctl); }
std::string unit_name(std::string const& service) { return service + ".service"; }
fs::path unit_path(std::string const& service) { return unit_dir() / unit_name(service); }

std::string errno_text(std::string_view what)
{
    // errno is copied first, before building the string can change it.
    int const code = errno;
    return std::string(what) + ": " + os_error_text(code);
}

Status systemctl(std::vector<std::string> args)
{
    // The program path becomes argv[0]. args is taken by value, so the caller's vector is not
    // changed.
    args.insert(args.begin(), systemctl_path());
    auto run = run_program(args, Output::Shared);
    if (!run)
        return Status::failure(run.error());
    if (run->exit_status != 0)
        return Status::failure(joined(args) + " failed with exit status " + std::to_string(run->exit_status));
    return {};
}

std::uint32_t accepted_from_status_text(std::string_view text)
{
    // A text without our prefix gives stop and shut-down.
    if (text.substr(0, k_running_prefix.size()) != k_running_prefix)
        return service_accept::stop | service_accept::shutdown;
    text.remove_prefix(k_running_prefix.size());
    std::uint32_t accepted = 0;
    // Words are split on ", " and unknown words are skipped, so "Running; accepts: stop,
    // shut-down" gives stop | shutdown, and "nothing" gives 0.
    while (!text.empty()) {
        auto const comma = text.find(", ");
        auto const word = text.substr(0, comma);
        if (word == "stop")
            accepted |= service_accept::stop;
        else if (word == "pause")
            accepted |= service_accept::pause_continue;
        else if (word == "shut-down")
            accepted |= service_accept::shutdown;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 2);
    }
    return accepted;
}

std::string status_text_for(std::uint32_t accepted)
{
    std::string text(k_running_prefix);
    std::string words;
    if (accepted & service_accept::stop)
        words += "stop";
    if (accepted & service_accept::pause_continue)
        words += std::string(words.empty() ? "" : ", ") + "pause";
    if (accepted & service_accept::shutdown)
        words += std::string(words.empty() ? "" : ", ") + "shut-down";
    // With no bits set the text ends in "nothing", which parses back to 0, not to the stop and
    // shut-down default.
    return text + (words.empty() ? "nothing" : words);
}

}
