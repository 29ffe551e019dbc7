#include "app/system/linux/program_name.h"

#include "app/system/linux/desktop_entries.h"
#include "app/system/linux/webkit_environment.h"
#include "platform/os_error.h"
#include "platform/thread.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace dorv::app {

namespace {

constexpr std::size_t k_reaper_stack = 64 * 1024;

bool exists(std::string const& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Waits for the child on a small detached thread of its own, so no SIGCHLD handler or
// waitpid(-1) takes exit statuses that other parts of the app wait for themselves.
void reap_later(pid_t pid)
{
    // Without a thread the child stays a zombie until the app ends; it still runs.
    (void)platform::start_detached_thread(k_reaper_stack, [pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    });
}

// The child starts in a session of its own, with no signal blocked, SIGPIPE back to its
// default (the app ignores it, and an ignored signal would stay ignored across exec), and only
// the standard descriptors: the app's sockets and pipes are none of its business.
int spawn(std::vector<std::string> const& command, pid_t& pid)
{
    std::string const& file = command.front();
    // A program named without a folder is looked up on PATH, as its entry means it.
    bool const search_path = file.find('/') == std::string::npos;
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
        return rc;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    for (auto const& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> const environment = user_program_environment();
    std::vector<char*> envp;
    for (auto const& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    int const rc = search_path ? posix_spawnp(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data())
                               : posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}

std::string program_name_of(std::string_view exe)
{
    constexpr std::string_view suffix = ".exe";
    if (exe.size() >= suffix.size()) {
        std::string_view const tail = exe.substr(exe.size() - suffix.size());
        bool same = true;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = same && c == suffix[i];
        }
        if (same)
            exe.remove_suffix(suffix.size());
    }
    return std::string(exe);
}

Result<std::uint32_t> start_program(std::string_view exe, std::optional<std::string> const& path)
{
    std::vector<std::string> command;
    if (path && exists(*path)) {
        // The file the guard saw running; "./" keeps a relative path from being looked up.
        command.push_back(path->find('/') == std::string::npos ? "./" + *path : *path);
    } else if (auto entry = find_desktop_entry(program_name_of(exe))) {
        command = std::move(entry->command);
    }
    pid_t pid = 0;
    int const rc = command.empty() ? ENOENT : spawn(command, pid);
    if (rc != 0)
        return Result<std::uint32_t>::failure("Couldn't start " + std::string(exe) + ": " + platform::os_error_text(rc));
    reap_later(pid);
    return static_cast<std::uint32_t>(pid);
}

Status launch_program(std::string_view exe, std::optional<std::string> const& path)
{
    auto started = start_program(exe, path);
    return started ? Status() : Status::failure(started.error());
}

}
