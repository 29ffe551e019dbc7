#include "app/session/first_run.h"

#include "platform/files.h"

namespace dorv::app {

namespace {

// Written and removed beside the marker to learn whether the folder takes a file now.
constexpr std::string_view k_probe = "autostart-set.probe";

constexpr std::string_view k_left_alone = ", so start at login is left as it is";

// Where, what it means for start at login ("" when nothing more is to be said), then the
// system's own words once, as they come ("Access is denied. (os error 5)"): a sentence of
// their own, never put in parentheses around the parentheses of their code.
std::string unsaved_notice(std::string const& where, std::string_view so, std::string const& system_text = {})
{
    std::string notice = "Dorv can't save its settings " + where + std::string(so) + ".";
    if (!system_text.empty())
        notice += " " + system_text;
    return notice;
}

std::string in_folder(std::filesystem::path const& folder)
{
    std::u8string const text = folder.u8string();
    return "in " + std::string(text.begin(), text.end());
}

platform::OsStatus takes_a_file(std::filesystem::path const& folder)
{
    std::filesystem::path const probe = folder / std::string(k_probe);
    platform::OsStatus const written = platform::write_file_atomically(probe, "1");
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return written;
}

}

FirstRunStep turn_on_autostart_once(std::optional<std::filesystem::path> const& data_folder,
    std::function<Status(bool on)> const& set_autostart)
{
    if (!data_folder)
        return { FirstRun::NoFolder, unsaved_notice("(the system names no folder for them)", k_left_alone) };
    std::filesystem::path const marker = *data_folder / std::string(k_autostart_marker);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(marker, error)))
        return { FirstRun::AlreadyDone, {} };

    // Whether the marker will take is known before anything is turned on.
    platform::OsStatus ready = platform::create_folders(*data_folder);
    if (ready)
        ready = takes_a_file(*data_folder);
    if (!ready)
        return { FirstRun::Unrecordable, unsaved_notice(in_folder(*data_folder), k_left_alone, ready.text()) };

    if (!set_autostart(true))
        return { FirstRun::AutostartFailed, {} };
    if (platform::OsStatus const written = platform::write_file_atomically(marker, "1"); !written)
        return { FirstRun::Done, unsaved_notice(in_folder(*data_folder), "", written.text()) };
    return { FirstRun::Done, {} };
}

}
