/*
 * Reads the command line, finds the app's data folder, turns start at login on once per user, and
 * runs work on a thread with a chosen stack size. turn_on_autostart_once checks only whether its
 * marker exists, before it does anything else. It writes the marker only after `set_autostart`
 * succeeded, so a failed attempt is tried again at the next start.
 */
#include "app/session/startup.h"

#include "app/pages/app_config.h"
#include "app/session/autostart.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorv::app {

bool wants_hidden(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        if (argument == k_hidden_switch)
            return true;
    }
    return false;
}

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

std::optional<std::filesystem::path> app_data_folder()
{
    auto config = config_home();
    if (!config)
        return std::nullopt;
    return *config / std::string(k_app_identifier);
}

FirstRun turn_on_autostart_once(std::optional<std::filesystem::path> const& data_folder,
    std::function<Status(bool on)> const& set_autostart)
{
    if (!data_folder)
        return FirstRun::NoFolder;
    std::filesystem::path const marker = *data_folder / std::string(k_autostart_marker);
    struct stat info { };
    // lstat rather than stat: a marker that is a symbolic link counts as present, even when it
    // points nowhere.
    if (::lstat(marker.c_str(), &info) == 0)
        return FirstRun::AlreadyDone;

    std::error_code ignored;
    // Errors are ignored here; if the folder is missing, the open below fails, Done is still
    // returned, and the next start turns autostart on again.
    std::filesystem::create_directories(*data_folder, ignored);
    if (!set_autostart(true))
        return FirstRun::AutostartFailed;

    // O_NOFOLLOW makes the open fail on a symbolic link placed at the marker's path, and 0600
    // keeps the file to its owner.
    int const fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t written;
        // Retried only when a signal interrupts the write; an empty marker left by another failure
        // still counts, since only its presence is checked.
        do
            written = ::write(fd, "1", 1);
        while (written < 0 && errno == EINTR);
        ::close(fd);
    }
    return FirstRun::Done;
}

namespace {

void* run_work(void* data)
{
    (*static_cast<std::function<void()> const*>(data))();
    return nullptr;
}

}

// Blocks the caller until `work` returns; false means the thread never started and `work` did not
// run.
bool run_on_large_stack(std::size_t stack_bytes, std::function<void()> const& work)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    // The thread gets the address of `work` itself, which lives on because the join below waits
    // for the thread to end.
    bool const started = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0
        && ::pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work)) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started)
        return false;
    ::pthread_join(thread, nullptr);
    return true;
}

}
