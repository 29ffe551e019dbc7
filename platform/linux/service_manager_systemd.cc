/*
 * Maps the service contract onto systemd: a service is a unit file in the unit folder, managed by
 * running systemctl, and the service's own process reports to systemd through sd_notify and takes
 * stops as SIGTERM. The management side checks a name and command line, renders a Unit into
 * unit-file text with exec_word and setting_text, writes it whole with write_unit and registers it
 * through systemctl; later changes edit a copy of the remembered Unit and rewrite the whole file.
 * Status queries and controls go through run_program, which spawns systemctl with or without
 * captured output. On the service side, run_dispatcher runs the service's main function on its own
 * thread and waits on a signalfd and an eventfd, while set_status and register_control_handler
 * share state with it under one mutex and wake it through the eventfd. A running service's
 * accepted controls travel as the STATUS text written by status_text_for and read back by
 * accepted_from_status_text.
 */
#include "platform/service_manager.h"

#include "platform/os_error.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>
#include <vector>

// environ is passed to posix_spawn, so the spawned program gets this process's environment.
extern char** environ;

namespace dorv::platform {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// unit_dir and systemctl_path below fall back to these when their environment variables are unset.
constexpr char const* k_default_unit_dir = "/etc/systemd/system";
constexpr char const* k_default_systemctl = "/bin/systemctl";
// How long the shut-down question may take before the stop is taken as a plain stop.
constexpr auto k_state_question_timeout = 10s;
// How long systemd waits for the guard to end after SIGTERM. A guard that refuses the stop
// keeps running: the unit never escalates to SIGKILL.
constexpr char const* k_timeout_stop = "10s";
// Beginning of the STATUS text a running service sends; accepted_from_status_text recognises its
// own services by it.
constexpr std::string_view k_running_prefix = "Running; accepts: ";

// A variable that is set but empty counts as unset: DORV_SYSTEMCTL="" still gives /bin/systemctl.
std::string env_or(char const* name, char const* fallback)
{
    char const* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

fs::path unit_dir() { return env_or("DORV_SYSTEMD_UNIT_DIR", k_default_unit_dir); }
std::string systemctl_path() { return env_or("DORV_SYSTEMCTL", k_default_systemctl); }
// A service named guard has the unit guard.service; create, open and delete each build the file
// path as unit_dir() / unit_name.
std::string unit_name(std::string const& service) { return service + ".service"; }

std::string errno_text(std::string_view what)
{
    // errno is read first, before the string work below can change it.
    int const code = errno;
    return std::string(what) + ": " + os_error_text(code);
}

// ---------------------------------------------------------------------------------------------
// Running systemctl.

struct ProgramRun {
    int exit_status { -1 }; // -1 when the program ended by a signal
    std::string out;
};

// Leaves fd at -1, so the pipe ends can be closed on any path without tracking which are still
// open; without a pipe both stay -1 and nothing is closed.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Runs `argv[0]` by its path with the arguments as given (no shell, no PATH search). Standard
// input is /dev/null; standard error is ours. With `capture`, standard output is collected and
// the run is cut short (the program killed) after `timeout`; otherwise it shares our standard
// output and is waited for as long as it takes.
Result<ProgramRun> run_program(std::vector<std::string> const& argv, bool capture, std::chrono::milliseconds timeout = 0ms)
{
    int pipe_fds[2] { -1, -1 };
    // O_CLOEXEC keeps the pipe out of any other program started meanwhile; in the child, dup2 onto
    // descriptor 1 makes a copy without the close-on-exec flag, so only standard output survives
    // the exec.
    if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return Result<ProgramRun>::failure(errno_text("pipe"));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Standard input comes from /dev/null, so the program cannot read this process's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // The service blocks SIGTERM for its signalfd and the guard ignores SIGPIPE; neither may
    // leak into the child.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    // SETSIGMASK with an empty set unblocks every signal in the child, and SETSIGDEF puts SIGPIPE
    // and SIGTERM back to their default actions; without the flags below neither setting takes
    // effect.
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, which is why it goes to
    // os_error_text directly.
    int const spawn_error = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end is closed at once on both paths; otherwise this process
    // would still hold a writer and the reads below would never see end of file.
    close_fd(pipe_fds[1]);
    if (spawn_error != 0) {
        close_fd(pipe_fds[0]);
        return Result<ProgramRun>::failure("cannot run " + argv[0] + ": " + os_error_text(spawn_error));
    }

    ProgramRun run;
    bool timed_out = false;
    if (capture) {
        // The deadline is fixed once, so the whole run, not each read, gets `timeout`. With the
        // default of 0 ms the first check finds no time left and a captured run counts as timed
        // out, so captured callers pass a limit: 60 s for status, 10 s for the system state.
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rounded down to whole milliseconds: with 0.4 ms left, left is 0 and the run counts
            // as timed out instead of polling with a zero wait.
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                timed_out = true;
                break;
            }
            pollfd p { pipe_fds[0], POLLIN, 0 };
            int const n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            // poll returning 0 means the deadline passed; any error other than EINTR ends reading
            // without counting as a time-out.
            if (n <= 0) {
                timed_out = n == 0;
                break;
            }
            char buffer[4096];
            ssize_t const got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes means end of file, when every writer has closed its end; a read error
            // also ends reading.
            if (got <= 0)
                break;
            run.out.append(buffer, static_cast<std::size_t>(got));
        }
        close_fd(pipe_fds[0]);
        // The program is killed only after a time-out; the waitpid below reaps it in both cases,
        // so no zombie is left.
        if (timed_out)
            ::kill(pid, SIGKILL);
    }

    int status = 0;
    // Without capture this is the only wait, and it has no time limit.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Result<ProgramRun>::failure(errno_text("waitpid"));
    }
    // A timed-out run fails after it is reaped, and the output gathered so far is dropped.
    if (timed_out)
        return Result<ProgramRun>::failure(argv[0] + " did not answer in time");
    // An exit code is kept only for a normal exit; death by a signal gives -1, which callers treat
    // like any non-zero status.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Joins with single spaces for error messages: {"/bin/systemctl", "start", "guard.service"} gives
// "/bin/systemctl start guard.service".
std::string joined(std::vector<std::string> const& args)
{
    std::string text;
    for (auto const& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// Runs systemctl with `args`; a non-zero exit is a failure.
Status systemctl(std::vector<std::string> args)
{
    // The program path goes first because run_program runs argv[0] by its path.
    args.insert(args.begin(), systemctl_path());
    // Output is shared and no time-out is set, so this waits for systemctl however long it takes.
    auto run = run_program(args, false);
    if (!run)
        return Status::failure(run.error());
    if (run->exit_status != 0)
        return Status::failure(joined(args) + " failed with exit status " + std::to_string(run->exit_status));
    return {};
}

// ---------------------------------------------------------------------------------------------
// The unit file.

bool valid_utf8(std::string_view s)
{
    // Checks only the lead-byte patterns and that each following byte has the form 10xxxxxx: C3 A9
    // has C3 >> 5 == 6, so length 2, and A9 & C0 == 80 passes. A lone continuation byte, or a
    // sequence cut short by the end, fails.
    std::size_t i = 0;
    while (i < s.size()) {
        auto const c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

// One word of an ExecStart line. Percent signs are specifiers to systemd and are doubled; in
// the arguments (not in the program's path) dollar signs are variables and are doubled too.
// Anything beyond a plain path character is quoted and escaped C-style.
enum class ExecWord { Program, Argument };
// Returns the word unchanged only when it is non-empty, valid UTF-8 and made only of letters,
// digits, bytes from 0x80 up and /._+,:=@~-. Anything else is double-quoted: argument 50% becomes
// "50%%", argument $HOME becomes "$$HOME", program /opt/my app/x becomes "/opt/my app/x", and an
// empty word becomes "".
std::string exec_word(std::string const& word, ExecWord kind)
{
    bool plain = !word.empty();
    for (char c : word) {
        auto const u = static_cast<unsigned char>(c);
        bool const ok = (u >= 0x80) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("/._+,:=@~-").find(c) != std::string_view::npos;
        if (!ok)
            plain = false;
    }
    // When the bytes are not valid UTF-8, every byte from 0x80 up is written as a \x escape, e.g.
    // a stray FF as \xff; valid multi-byte text is copied as it is.
    bool const escape_high = !valid_utf8(word);
    if (plain && !escape_high)
        return word;

    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : word) {
        auto const u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\r': out += "\\r"; break;
        case '%': out += "%%"; break;
        case '$': out += kind == ExecWord::Argument ? "$$" : "$"; break;
        default:
            // Other control bytes and DEL are written as two lowercase hex digits, e.g. byte 01 as
            // \x01.
            if (u < 0x20 || u == 0x7F || (u >= 0x80 && escape_high)) {
                out += "\\x";
                out += k_hex[u >> 4];
                out += k_hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// A one-line setting value: specifiers doubled, line breaks flattened.
std::string setting_text(std::string const& text)
{
    // Doubles each % and turns each CR or LF into a space, so "50%\nload" becomes "50%% load" and
    // the value stays on one line of the unit file.
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// The settings a unit file is rendered from; text() rebuilds the whole file from them on every
// write, so nothing else in the file is kept.
struct Unit {
    std::string display_name;
    std::string description;
    std::vector<std::string> argv;
    bool auto_start { true };
    // When set, text() adds StartLimitIntervalSec=0, Restart= and RestartSec= in milliseconds;
    // when empty all three are left out.
    std::optional<std::uint32_t> restart_delay_ms; // failure actions that restart
    // Chooses between Restart=on-failure and Restart=on-abnormal; has no effect while
    // restart_delay_ms is empty.
    bool non_crash_failures { false };

    std::string text() const
    {
        // The program word comes first and the arguments follow, each passed through exec_word:
        // {"/usr/bin/guard", "--name", "a b"} gives /usr/bin/guard --name "a b".
        std::string exec;
        for (std::size_t i = 0; i < argv.size(); ++i)
            exec += (i == 0 ? "" : " ") + exec_word(argv[i], i == 0 ? ExecWord::Program : ExecWord::Argument);
        std::string t;
        // The display name appears as a comment line at the top, and as the description when none
        // is set.
        t += "# " + setting_text(display_name) + "\n";
        t += "[Unit]\n";
        t += "Description=" + setting_text(description.empty() ? display_name : description) + "\n";
        // The failure actions restart the service however often it fails.
        if (restart_delay_ms)
            t += "StartLimitIntervalSec=0\n";
        t += "\n[Service]\n";
        t += "Type=notify\n";
        t += "NotifyAccess=main\n";
        t += "ExecStart=" + exec + "\n";
        if (restart_delay_ms) {
            // A service that stops itself with a non-zero exit code counts as failed only
            // when non-crash failures count.
            t += std::string("Restart=") + (non_crash_failures ? "on-failure" : "on-abnormal") + "\n";
            // A delay of 5000 gives RestartSec=5000ms.
            t += "RestartSec=" + std::to_string(*restart_delay_ms) + "ms\n";
        }
        // A stop is SIGTERM to the guard alone; a guard that refuses it (a lock is in force)
        // is never killed for it.
        t += "KillMode=process\n";
        t += std::string("TimeoutStopSec=") + k_timeout_stop + "\n";
        t += "SendSIGKILL=no\n";
        // The guard holds a few hundred connections at most, each with two descriptors, and
        // must still find descriptors for its saves; the usual soft limit of 1024 is tight.
        t += "LimitNOFILE=16384\n";
        // Only a unit that starts automatically gets an [Install] section tying it to
        // multi-user.target; create enables only such units.
        if (auto_start)
            t += "\n[Install]\nWantedBy=multi-user.target\n";
        return t;
    }
};

// Replaces the unit file whole (readable by all, as systemd expects of its configuration).
Status write_unit(fs::path const& path, std::string const& text)
{
    // Writes path.new and renames it over the unit, so the unit path only ever holds a whole file;
    // the temporary file sits in the same folder, so the rename stays on one file system.
    fs::path const temp = path.string() + ".new";
    // O_NOFOLLOW refuses a symbolic link at the temporary name and O_TRUNC clears a leftover .new.
    // The mode is set again by fchmod because the umask can narrow 0644 at creation and an
    // existing file keeps its old mode.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Status::failure(errno_text("cannot write " + temp.string()));
    ::fchmod(fd, 0644);
    std::string_view rest = text;
    // Loops over short writes; EINTR retries, and a write of zero bytes is taken as a failure so
    // the loop cannot spin.
    while (!rest.empty()) {
        ssize_t const n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            auto failure = Status::failure(errno_text("cannot write " + temp.string()));
            ::close(fd);
            return failure;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // fsync before the rename, so the new content is on disk before it replaces the old file.
    if (::fsync(fd) != 0) {
        auto failure = Status::failure(errno_text("cannot write " + temp.string()));
        ::close(fd);
        return failure;
    }
    ::close(fd);
    // rename replaces the old file in one step: a reader sees either the old or the new text.
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return Status::failure(errno_text("cannot replace " + path.string()));
    // Syncing the folder makes the rename itself durable; a failure here is ignored since the file
    // is already in place.
    int const dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Management side.

Status denied(std::uint32_t have, std::uint32_t need)
{
    // Every bit of `need` must be set in `have`: have 0x3 with need 0x2 passes, with need 0x6
    // fails.
    if ((have & need) != need)
        return Status::failure("access denied");
    return {};
}

// The controls a running guard accepts, read back from the status text it sent last. A
// service that sent none of ours can be stopped as systemd always can.
std::uint32_t accepted_from_status_text(std::string_view text)
{
    // Text without the prefix, including an empty status, gives stop and shut-down. "Running;
    // accepts: stop, shut-down" gives stop | shutdown, and "Running; accepts: nothing" gives 0
    // since "nothing" matches no word.
    if (text.substr(0, k_running_prefix.size()) != k_running_prefix)
        return service_accept::stop | service_accept::shutdown;
    text.remove_prefix(k_running_prefix.size());
    std::uint32_t accepted = 0;
    while (!text.empty()) {
        // Words are split on ", " exactly, and words it does not know are skipped.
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

// The reverse of accepted_from_status_text, always in the order stop, pause, shut-down: stop plus
// pause gives "Running; accepts: stop, pause", and no bits give "Running; accepts: nothing".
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
    return text + (words.empty() ? "nothing" : words);
}

// A handle on one installed service. Queries and controls need only the name; settings can be
// changed only when the handle holds the Unit, which create_service supplies and open_service does
// not.
class SystemdService final : public Service {
public:
    SystemdService(std::string name, std::uint32_t access, std::optional<Unit> unit)
        : m_name(std::move(name))
        , m_access(access)
        , m_unit(std::move(unit))
    {
    }

    Status set_description(std::string const& description) override
    {
        return change([&](Unit& u) { u.description = description; return Status {}; });
    }

    Status set_failure_actions(FailureActions const& actions) override
    {
        // A command, a reboot message or any action other than a restart rejects the change before
        // anything is written.
        return change([&](Unit& u) {
            if (!actions.command.empty() || !actions.reboot_message.empty())
                return Status::failure("only restarts are supported as failure actions");
            std::optional<std::uint32_t> delay;
            for (auto const& a : actions.actions) {
                if (a.type != k_action_restart)
                    return Status::failure("only restarts are supported as failure actions");
                // The unit has one restart delay, so only the first action's delay counts: 5000
                // then 60000 ms gives 5000 ms. An empty action list clears the delay and with it
                // the restart settings.
                if (!delay)
                    delay = a.delay_ms;
            }
            u.restart_delay_ms = delay;
            return Status {};
        });
    }

    Status set_failure_actions_on_non_crash(bool on) override
    {
        return change([&](Unit& u) { u.non_crash_failures = on; return Status {}; });
    }

    Status start() override
    {
        if (auto s = denied(m_access, service_access::start); !s)
            return s;
        return systemctl({ "start", unit_name(m_name) });
    }

    Result<ServiceProcessStatus> query_status() override
    {
        if (auto s = denied(m_access, service_access::query_status); !s)
            return Result<ServiceProcessStatus>::failure(s.error());
        // The four properties come back as KEY=VALUE lines; the captured run is given up after 60
        // seconds.
        auto run = run_program({ systemctl_path(), "show", "--property=ActiveState,SubState,MainPID,StatusText", unit_name(m_name) },
            true, 60s);
        if (!run)
            return Result<ServiceProcessStatus>::failure(run.error());
        if (run->exit_status != 0)
            return Result<ServiceProcessStatus>::failure("systemctl show failed with exit status " + std::to_string(run->exit_status));

        std::string active, sub, status_text;
        std::uint32_t pid = 0;
        std::string_view rest = run->out;
        // Walks the output without copying it; a last line with no newline is still read, and
        // lines with no '=' or unknown keys are skipped. A missing or zero MainPID leaves the
        // process id at 0.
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
        // For example ActiveState=active reads as running, activating with SubState=auto-restart
        // as stopped, and activating with any other sub-state as start pending.
        if (active == "active" || active == "reloading") {
            st.current_state = service_state::running;
            // Accepted controls are filled in only for a running service; in other states
            // controls_accepted keeps its initial value.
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
        // Reading the status first lets a stop be refused for a stopped service, or for a running
        // one whose last status did not list stop.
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
        fs::path const path = unit_dir() / unit_name(m_name);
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
        fs::path const path = unit_dir() / unit_name(m_name);
        // Relies on m_unit, which only create_service supplies. A failed write registers nothing;
        // a failed systemctl afterwards leaves the file written.
        if (auto s = write_unit(path, m_unit->text()); !s)
            return s;
        if (m_unit->auto_start)
            return systemctl({ "enable", unit_name(m_name) }); // reloads systemd too
        return systemctl({ "daemon-reload" });
    }

private:
    // Applies `edit` to a copy, writes it and only then keeps it, so a rejected edit or a failed
    // write leaves m_unit unchanged; a failed reload afterwards still leaves the new settings
    // written and remembered.
    template<typename F>
    Status change(F const& edit)
    {
        if (auto s = denied(m_access, service_access::change_config); !s)
            return s;
        if (!m_unit)
            return Status::failure("this handle cannot change the service's settings");
        Unit changed = *m_unit;
        if (auto s = edit(changed); !s)
            return s;
        if (auto s = write_unit(unit_dir() / unit_name(m_name), changed.text()); !s)
            return s;
        m_unit = std::move(changed);
        return systemctl({ "daemon-reload" });
    }

    std::string m_name;
    std::uint32_t m_access;
    std::optional<Unit> m_unit; // known only for a service this handle created
};

// Allows 1 to 200 characters from letters, digits, '-', '_' and '.': "my.guard-2" passes while
// "a/b" or "a b" fails, so unit_dir() / unit_name never leaves the unit folder.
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
// handle gets the access passed for it.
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
        Unit unit;
        unit.display_name = config.display_name;
        unit.argv = split_command_line(config.command_line);
        unit.auto_start = config.start_type == k_service_auto_start;
        // The program must be an absolute path: "/usr/bin/guard --port 80" passes, "guard --port
        // 80" fails. A start type other than automatic makes create reload instead of enabling.
        if (unit.argv.empty() || unit.argv[0].empty() || unit.argv[0][0] != '/')
            return R::failure("the program path must be absolute");

        fs::path const path = unit_dir() / unit_name(config.name);
        struct stat st {};
        // lstat rather than stat, so a symbolic link at the unit path counts as an existing
        // service even when it points nowhere.
        if (::lstat(path.c_str(), &st) == 0)
            return R::failure("the service exists already");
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
        fs::path const path = unit_dir() / unit_name(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return R::failure("the service does not exist");
        // A handle that may delete or change is refused at open time when the unit folder is not
        // writable; its setters fail in any case because it gets no Unit.
        if ((access & (service_access::delete_ | service_access::change_config)) != 0 && ::access(unit_dir().c_str(), W_OK) != 0)
            return R::failure(errno_text("cannot change " + unit_dir().string()));
        return R(std::make_unique<SystemdService>(name, access, std::nullopt));
    }

private:
    std::uint32_t m_access;
};

// ---------------------------------------------------------------------------------------------
// Service side.

// Whether systemd is taking the system down, so a SIGTERM means shut-down rather than stop.
bool system_is_shutting_down()
{
    // Captured with a 10 s limit; a failure or time-out reads as not shutting down, so the stop
    // goes through as a plain stop.
    auto run = run_program({ systemctl_path(), "is-system-running" }, true, k_state_question_timeout);
    if (!run)
        return false;
    std::string_view answer = run->out;
    // Only the first line counts: output "stopping\n" gives true, "running\n" false; with no
    // newline the whole output is compared.
    answer = answer.substr(0, answer.find('\n'));
    return answer == "stopping" || answer == "offline";
}

// The service's own process side: it turns SIGTERM into stop or shut-down controls and turns
// status reports into sd_notify messages.
class SystemdServiceHost final : public ServiceHost {
public:
    // The service's main thread may still be finishing after the dispatcher returned (it
    // touches this host once more when it ends), so it is waited for here. The program's own
    // host is never destroyed: the process ends without running destructors.
    ~SystemdServiceHost() override
    {
        if (m_main_thread.joinable())
            m_main_thread.join();
        if (m_wake_fd >= 0)
            ::close(m_wake_fd);
    }

    // Runs service_main on a new thread and stays on the calling thread as the dispatcher until
    // the service reports stopped or its main function returns. Returns the exit code given with
    // the stopped status, or 1 when main returned without one. Works once per host: a second call
    // finds m_wake_fd or the thread already set.
    Result<int> run_dispatcher(std::string const&, ServiceMain service_main) override
    {
        if (m_main_thread.joinable() || m_wake_fd >= 0)
            return Result<int>::failure("this host has run its dispatcher already");
        // NOTIFY_SOCKET is where sd_notify sends; without it status reports would reach nothing,
        // so the dispatcher refuses to start.
        char const* socket = std::getenv("NOTIFY_SOCKET");
        if (socket == nullptr || *socket == '\0')
            return Result<int>::failure("not started by systemd: NOTIFY_SOCKET is not set");

        // SIGTERM is taken through a signalfd on this thread only. It is blocked before any
        // other thread exists, so every thread of the guard inherits the block and none of
        // them is ever interrupted by it.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // pthread_sigmask returns its error instead of setting errno.
        if (int e = ::pthread_sigmask(SIG_BLOCK, &term, nullptr); e != 0)
            return Result<int>::failure("pthread_sigmask: " + os_error_text(e));
        // With -1 a new descriptor is made that yields each blocked SIGTERM as a signalfd_siginfo
        // record.
        int signal_fd = ::signalfd(-1, &term, SFD_CLOEXEC);
        if (signal_fd < 0)
            return Result<int>::failure(errno_text("signalfd"));
        // Once set, m_wake_fd also tells register_control_handler that the dispatcher runs.
        m_wake_fd = ::eventfd(0, EFD_CLOEXEC);
        if (m_wake_fd < 0) {
            auto failure = Result<int>::failure(errno_text("eventfd"));
            ::close(signal_fd);
            return failure;
        }

        // main is called with an empty argument list. When it returns, the thread records that and
        // wakes the loop, so a service that ends without reporting stopped still ends the
        // dispatcher.
        m_main_thread = std::thread([this, main = std::move(service_main)] {
            main({});
            std::lock_guard lock(m_mutex);
            m_main_returned = true;
            wake();
        });

        // Holds a SIGTERM until a handler exists; several SIGTERMs before that collapse into one
        // control.
        bool term_pending = false;
        for (;;) {
            pollfd fds[2] { { signal_fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 } };
            // Waits with no time-out; a poll error other than EINTR ends the loop, and the
            // dispatcher then returns 1 unless stopped was reported.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info {};
                if (::read(signal_fd, &info, sizeof info) == sizeof info)
                    term_pending = true;
            }
            // A read resets the eventfd counter, so any number of wake() calls since the last
            // round count as one.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(m_wake_fd, &count, sizeof count);
            }
            // The handler is copied under the lock and called outside it, because it may call
            // set_status or register_control_handler, which take m_mutex themselves.
            ControlHandler handler;
            {
                std::lock_guard lock(m_mutex);
                // Checked after every wake-up, so a stopped report or a returned main ends the
                // loop even with a SIGTERM still pending.
                if (m_stopped_reported || m_main_returned)
                    break;
                handler = m_handler;
            }
            // A SIGTERM that came before the handler was registered waits for it.
            if (term_pending && handler) {
                term_pending = false;
                // The shut-down question can take up to 10 s, during which this loop handles no
                // other event.
                auto const code = system_is_shutting_down() ? service_control::shutdown : service_control::stop;
                // The last two arguments are 0 and null for both codes.
                handler(code, 0, nullptr);
            }
        }
        ::close(signal_fd);
        std::lock_guard lock(m_mutex);
        return m_stopped_reported ? static_cast<int>(m_exit_code) : 1;
    }

    // A later call replaces the handler. The wake lets the loop deliver a SIGTERM that arrived
    // before any handler existed. Fails until run_dispatcher has made the eventfd.
    Status register_control_handler(std::string const&, ControlHandler handler) override
    {
        std::lock_guard lock(m_mutex);
        if (m_wake_fd < 0)
            return Status::failure("the dispatcher is not running");
        m_handler = std::move(handler);
        wake();
        return {};
    }

    // Running sends READY=1 with the accepted controls as text; stopped with exit code 0 sends
    // STOPPING=1, while a non-zero code only updates STATUS; any other state sends its number,
    // e.g. "STATUS=State 2".
    Status set_status(ServiceStatus const& status) override
    {
        std::string message;
        if (status.current_state == service_state::running) {
            message = "READY=1\nSTATUS=" + status_text_for(status.controls_accepted);
        } else if (status.current_state == service_state::stopped) {
            message = status.win32_exit_code == 0 ? "STOPPING=1\nSTATUS=Stopped"
                                                  : "STATUS=Stopped; exit code " + std::to_string(status.win32_exit_code);
        } else {
            message = "STATUS=State " + std::to_string(status.current_state);
        }
        // With 0 as first argument NOTIFY_SOCKET stays in the environment, so later reports still
        // find it. A negative return is an error number.
        int const sent = ::sd_notify(0, message.c_str());
        // The stop is recorded even when sd_notify failed, so the dispatcher still ends and
        // returns this exit code.
        if (status.current_state == service_state::stopped) {
            std::lock_guard lock(m_mutex);
            m_stopped_reported = true;
            m_exit_code = status.win32_exit_code;
            wake();
        }
        if (sent < 0)
            return Status::failure("sd_notify: " + os_error_text(-sent));
        return {};
    }

private:
    // Caller holds m_mutex.
    void wake()
    {
        // Adds 1 to the eventfd counter; before run_dispatcher has made it, m_wake_fd is -1 and
        // nothing happens.
        std::uint64_t one = 1;
        if (m_wake_fd >= 0)
            (void)!::write(m_wake_fd, &one, sizeof one);
    }

    // Guards m_handler, m_stopped_reported, m_main_returned and m_exit_code, which the dispatcher,
    // the service's main thread and any thread reporting status share.
    std::mutex m_mutex;
    ControlHandler m_handler;
    std::thread m_main_thread;
    // -1 until run_dispatcher; closed only by the destructor.
    int m_wake_fd { -1 };
    bool m_stopped_reported { false };
    bool m_main_returned { false };
    std::uint32_t m_exit_code { 0 };
};

}

ServiceHost& system_service_host()
{
    // The same host on every call, made on first use.
    static SystemdServiceHost host;
    return host;
}

std::unique_ptr<ServiceHost> make_system_service_host()
{
    // A separately owned host; its destructor joins the service's main thread, so it is destroyed
    // from another thread.
    return std::make_unique<SystemdServiceHost>();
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
// outside double quotes; a quote toggles quoting and is dropped, so "a b"c gives a bc, and an
// unclosed quote keeps the rest of the line. An empty or all-space line gives no words.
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
                // n backslashes before a quote give n/2 backslashes, and an odd n also gives a
                // literal quote: a\"b gives a"b, while x\\"y z" gives x\y z because the even count
                // leaves the quote to open quoting. Backslashes not before a quote are kept as
                // they are.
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
