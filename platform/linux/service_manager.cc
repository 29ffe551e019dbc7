// The management side on systemd: a service is its unit file, and the controls go through
// systemctl (systemd.h tells how the contract maps onto systemd).

#include "platform/service_manager.h"

#include "platform/files.h"
#include "platform/linux/run_program.h"
#include "platform/linux/systemd.h"
#include "platform/linux/systemd_unit.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace dorv::platform {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Replaces the unit file whole, readable by all as systemd expects of its configuration.
Status write_unit(std::string const& service, SystemdUnit const& unit)
{
    fs::path const path = unit_path(service);
    // A failure message carries the unit path followed by the writer's own text.
    if (auto written = write_file_atomically(path, unit.text(), Readers::Everyone); !written)
        return Status::failure("cannot write " + path.string() + ": " + written.text());
    return {};
}

// Passes only when every bit of `need` is set in `have`: with have 0x3, need 0x2 passes and need
// 0x6 fails because bit 0x4 is missing. A need of zero always passes.
Status denied(std::uint32_t have, std::uint32_t need)
{
    if ((have & need) != need)
        return Status::failure("access denied");
    return {};
}

// A handle on one installed service. Queries and controls work on the unit name alone; settings
// can be changed only through a handle that holds the unit's settings, which create_service
// supplies and open_service does not.
class SystemdService final : public Service {
public:
    SystemdService(std::string name, std::uint32_t access, std::optional<SystemdUnit> unit)
        : m_name(std::move(name))
        , m_access(access)
        , m_unit(std::move(unit))
    {
    }

    Status set_description(std::string const& description) override
    {
        return change([&](SystemdUnit& u) { u.description = description; return Status {}; });
    }

    Status set_failure_actions(FailureActions const& actions) override
    {
        // Only plain restarts fit the unit: a command, a reboot message or any action other than a
        // restart rejects the whole change before anything is written.
        return change([&](SystemdUnit& u) {
            if (!actions.command.empty() || !actions.reboot_message.empty())
                return Status::failure("only restarts are supported as failure actions");
            std::optional<std::uint32_t> delay;
            for (auto const& a : actions.actions) {
                if (a.type != k_action_restart)
                    return Status::failure("only restarts are supported as failure actions");
                // The unit has a single restart delay, so only the first action's delay is kept:
                // restarts after 5000 and 60000 ms give 5000 ms. An empty action list leaves
                // restart_delay_ms empty.
                if (!delay)
                    delay = a.delay_ms;
            }
            u.restart_delay_ms = delay;
            return Status {};
        });
    }

    Status set_failure_actions_on_non_crash(bool on) override
    {
        return change([&](SystemdUnit& u) { u.non_crash_failures = on; return Status {}; });
    }

    Status start() override
    {
        // Start access is checked here; the start itself is left to systemctl on the unit name.
        if (auto s = denied(m_access, service_access::start); !s)
            return s;
        return systemctl({ "start", unit_name(m_name) });
    }

    Result<ServiceProcessStatus> query_status() override
    {
        if (auto s = denied(m_access, service_access::query_status); !s)
            return Result<ServiceProcessStatus>::failure(s.error());
        // The four properties come back as KEY=VALUE lines; the run is captured and given up after
        // 60 seconds.
        auto run = run_program({ systemctl_path(), "show", "--property=ActiveState,SubState,MainPID,StatusText", unit_name(m_name) },
            Output::Captured, 60s);
        if (!run)
            return Result<ServiceProcessStatus>::failure(run.error());
        if (run->exit_status != 0)
            return Result<ServiceProcessStatus>::failure("systemctl show failed with exit status " + std::to_string(run->exit_status));

        std::string active, sub, status_text;
        std::uint32_t pid = 0;
        // Walks the output without copying it. A last line with no newline is still read; lines
        // with no '=' and keys not asked for are skipped. A missing or zero MainPID leaves the
        // process id at 0.
        std::string_view rest = run->out;
        while (!rest.empty()) {
            auto const end = rest.find('\n');
            auto const line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            auto const eq = line.find('=');
            if (eq == std::string_view::npos)
                continue;
            auto const key = line.substr(0, eq);
            auto const value = line.substr(eq + 1);
            if (key == "ActiveState")
                active = value;
            else if (key == "SubState")
                sub = value;
            else if (key == "StatusText")
                status_text = value;
            else if (key == "MainPID")
                pid = static_cast<std::uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 10));
        }

        ServiceProcessStatus result;
        result.process_id = pid;
        auto& st = result.status;
        // For example ActiveState=activating with SubState=auto-restart reads as stopped, while
        // activating with any other sub-state reads as start pending.
        if (active == "active" || active == "reloading") {
            st.current_state = service_state::running;
            // Accepted controls are filled in only for a running service; every other state leaves
            // controls_accepted as ServiceProcessStatus starts it.
            st.controls_accepted = accepted_from_status_text(status_text);
        } else if (active == "activating") {
            // Waiting out the restart delay after a failure: the service is not running.
            st.current_state = sub == "auto-restart" ? service_state::stopped : service_state::start_pending;
        } else if (active == "deactivating") {
            st.current_state = service_state::stop_pending;
        } else if (active == "inactive" || active == "failed") {
            st.current_state = service_state::stopped;
        } else {
            st.current_state = 0; // a state this mapping does not know
        }
        return result;
    }

    Status control(std::uint32_t code) override
    {
        // Interrogate only checks that the status can be read; nothing reaches the service.
        if (code == service_control::interrogate) {
            auto q = query_status();
            return q ? Status {} : Status::failure(q.error());
        }
        if (code != service_control::stop)
            return Status::failure("control not supported");
        if (auto s = denied(m_access, service_access::stop); !s)
            return s;
        // The status is read first so that a stop is refused for a stopped service, or for a
        // running one that did not list stop among its accepted controls.
        auto q = query_status();
        if (!q)
            return Status::failure(q.error());
        if (q->status.current_state == service_state::stopped)
            return Status::failure("the service is not running");
        if ((q->status.controls_accepted & service_accept::stop) == 0)
            return Status::failure("the service does not accept a stop now");
        // Like a control, the stop is sent and not waited for.
        return systemctl({ "stop", "--no-block", unit_name(m_name) });
    }

    Status delete_service() override
    {
        if (auto s = denied(m_access, service_access::delete_); !s)
            return s;
        fs::path const path = unit_path(m_name);
        // Disabling comes before the file is removed, so systemctl can still read the unit to find
        // its links; a failing disable leaves the file in place.
        if (auto s = systemctl({ "disable", unit_name(m_name) }); !s)
            return s;
        // A file already gone counts as removed, so a delete can be repeated after a failed
        // reload.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Status::failure(errno_text("cannot remove " + path.string()));
        return systemctl({ "daemon-reload" });
    }

    // Writes the first form of the unit and registers it.
    Status create()
    {
        // Relies on m_unit, which only create_service supplies. A failed write registers nothing;
        // a failed systemctl afterwards leaves the file written.
        if (auto s = write_unit(m_name, *m_unit); !s)
            return s;
        if (m_unit->auto_start)
            return systemctl({ "enable", unit_name(m_name) }); // reloads systemd too
        return systemctl({ "daemon-reload" });
    }

private:
    // Applies `edit` to a copy, writes the copy and only then keeps it, so a rejected edit or a
    // failed write leaves m_unit unchanged. The reload runs after m_unit is updated, so a failed
    // reload still leaves the new settings written and remembered.
    template<typename F>
    Status change(F const& edit)
    {
        if (auto s = denied(m_access, service_access::change_config); !s)
            return s;
        if (!m_unit)
            return Status::failure("this handle cannot change the service's settings");
        SystemdUnit changed = *m_unit;
        if (auto s = edit(changed); !s)
            return s;
        if (auto s = write_unit(m_name, changed); !s)
            return s;
        m_unit = std::move(changed);
        return systemctl({ "daemon-reload" });
    }

    std::string m_name;
    std::uint32_t m_access;
    std::optional<SystemdUnit> m_unit; // known only for a service this handle created
};

// Allows 1 to 200 characters from letters, digits, '-', '_' and '.': "guard" and "my.guard-2"
// pass, while "a/b", "a b" and "" fail, so a name never carries a slash or space into a path.
bool valid_service_name(std::string const& name)
{
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Holds the access the manager was opened with; create_service checks it, while each service
// handle gets the access mask passed for it.
class SystemdManager final : public ServiceManager {
public:
    explicit SystemdManager(std::uint32_t access)
        : m_access(access)
    {
    }

    Result<std::unique_ptr<Service>> create_service(ServiceConfig const& config, std::uint32_t access) override
    {
        using R = Result<std::unique_ptr<Service>>;
        if (auto s = denied(m_access, manager_access::create_service); !s)
            return R::failure(s.error());
        if (!valid_service_name(config.name))
            return R::failure("invalid service name");
        if (config.service_type != k_service_own_process)
            return R::failure("only services in a process of their own are supported");
        // The unit takes the display name, the split command line and whether the start type is
        // automatic; any other start type makes create reload instead of enabling.
        SystemdUnit unit;
        unit.display_name = config.display_name;
        unit.argv = split_command_line(config.command_line);
        unit.auto_start = config.start_type == k_service_auto_start;
        // The first word must be an absolute path: "/usr/bin/guard --port 80" passes, "guard
        // --port 80" fails.
        if (unit.argv.empty() || unit.argv[0].empty() || unit.argv[0][0] != '/')
            return R::failure("the program path must be absolute");

        fs::path const path = unit_path(config.name);
        struct stat st {};
        // lstat rather than stat, so a symbolic link at the unit path counts as an existing
        // service even when it points nowhere.
        if (::lstat(path.c_str(), &st) == 0)
            return R::failure("the service exists already");
        // This handle keeps the unit it was made from, which is what lets it change the settings
        // later.
        auto service = std::make_unique<SystemdService>(config.name, access, std::move(unit));
        if (auto s = service->create(); !s)
            return R::failure(s.error());
        return R(std::move(service));
    }

    Result<std::unique_ptr<Service>> open_service(std::string const& name, std::uint32_t access) override
    {
        using R = Result<std::unique_ptr<Service>>;
        if (!valid_service_name(name))
            return R::failure("invalid service name");
        fs::path const path = unit_path(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return R::failure("the service does not exist");
        // A handle that may delete or change is refused at open time when the unit folder is not
        // writable. The handle gets no unit settings, so its setters fail in any case.
        if ((access & (service_access::delete_ | service_access::change_config)) != 0 && ::access(unit_dir().c_str(), W_OK) != 0)
            return R::failure(errno_text("cannot change " + unit_dir().string()));
        return R(std::make_unique<SystemdService>(name, access, std::nullopt));
    }

private:
    std::uint32_t m_access;
};

}

// Checks up front that systemctl can be run, that the unit folder exists as a directory and, when
// creation is asked for, that it is writable.
Result<std::unique_ptr<ServiceManager>> open_service_manager(std::uint32_t access)
{
    using R = Result<std::unique_ptr<ServiceManager>>;
    std::string const tool = systemctl_path();
    if (::access(tool.c_str(), X_OK) != 0)
        return R::failure(errno_text("cannot run " + tool));
    fs::path const dir = unit_dir();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return R::failure("no unit folder " + dir.string());
    if ((access & manager_access::create_service) != 0 && ::access(dir.c_str(), W_OK) != 0)
        return R::failure(errno_text("cannot write " + dir.string()));
    return R(std::make_unique<SystemdManager>(access));
}

Result<std::string> running_executable_path()
{
    std::error_code ec;
    // /proc/self/exe is the kernel's link to the running program's file, so the result is an
    // absolute path.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Result<std::string>::failure("cannot read /proc/self/exe: " + ec.message());
    return path.string();
}

// Splits a command line into words. Spaces, tabs, newlines and vertical tabs separate words
// outside double quotes; n backslashes before a quote give n/2 backslashes and, when n is odd, a
// literal quote; backslashes not before a quote are kept as they are. An empty or all-space line
// gives no words.
std::vector<std::string> split_command_line(std::string const& line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    auto const is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v'; };
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_space(line[i]))) {
            if (line[i] == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++n;
                    ++i;
                }
                // Example: x\\"y z" gives x\y z: the two backslashes become one, the even count
                // leaves the quote to open quoting, and the space inside the quotes is kept. a\"b
                // gives a"b.
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (line[i] == '"') {
                // A quote only toggles quoting and is dropped, so "a b"c gives the one word a bc;
                // an unclosed quote keeps the rest of the line in the word.
                quoted = !quoted;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}
