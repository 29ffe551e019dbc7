#include "app/session/first_run.h"

#include "platform/files.h"

namespace dorv::app {

FirstRun turn_on_autostart_once(std::optional<std::filesystem::path> const& data_folder,
    std::function<Status(bool on)> const& set_autostart)
{
    if (!data_folder)
        return FirstRun::NoFolder;
    std::filesystem::path const marker = *data_folder / std::string(k_autostart_marker);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(marker, error)))
        return FirstRun::AlreadyDone;

    (void)platform::create_folders(*data_folder);
    if (!set_autostart(true))
        return FirstRun::AutostartFailed;
    (void)platform::write_file_atomically(marker, "1");
    return FirstRun::Done;
}

}
