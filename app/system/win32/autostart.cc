#include "app/system/autostart.h"

#include "app/system/win32/child_process.h"
#include "app/system/win32/reg_autostart.h"
#include "platform/os_error.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <vector>

namespace dorv::app {

namespace {

constexpr std::string_view k_run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view k_value_name = "Dorv";

// Unknown: `reg` could not be started, or its end could not be read.
enum class RegOutcome { Unknown, Succeeded, Failed };

// Runs `reg` without a console window and waits for it, however long it takes. Its own
// messages go to our standard handles unread.
RegOutcome run_reg(std::filesystem::path const& reg, std::vector<std::string> const& arguments)
{
    win32::ChildProcess child;
    if (win32::start_child(reg, arguments, child) != 0)
        return RegOutcome::Unknown;
    DWORD code = 1;
    if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0
        || !GetExitCodeProcess(child.process.get(), &code))
        return RegOutcome::Unknown;
    return code == 0 ? RegOutcome::Succeeded : RegOutcome::Failed;
}

std::vector<std::string> query_arguments()
{
    return { "query", std::string(k_run_key), "/v", std::string(k_value_name) };
}

}

namespace win32 {

// The system's own `reg`: a program of that name in the app's folder or the working folder must never stand in for it.
std::filesystem::path system_reg_program()
{
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (length == 0 || length >= folder.size())
        return L"C:\\Windows\\System32\\reg.exe";
    folder.resize(length);
    return std::filesystem::path(folder) / L"reg.exe";
}

bool autostart_query(std::filesystem::path const& reg) { return run_reg(reg, query_arguments()) == RegOutcome::Succeeded; }

Status set_autostart(std::filesystem::path const& reg, bool on)
{
    if (on) {
        auto path = own_program_path();
        if (!path)
            return Status::failure(path.error());
        // Windows runs the value as a command line at logon: the path whole in its quotes.
        std::string const value = '"' + *path + "\" --hidden";
        if (run_reg(reg, { "add", std::string(k_run_key), "/v", std::string(k_value_name), "/t", "REG_SZ", "/d", value, "/f" })
            != RegOutcome::Succeeded)
            return Status::failure(std::string(k_autostart_failure));
        return {};
    }
    if (run_reg(reg, { "delete", std::string(k_run_key), "/v", std::string(k_value_name), "/f" }) == RegOutcome::Succeeded)
        return {};
    // The delete also fails when there was nothing to delete, which is success. A query that
    // finds the value, or a `reg` that can't be started to look, leaves start at login possibly
    // on: that is never reported as off.
    if (run_reg(reg, query_arguments()) == RegOutcome::Failed)
        return {};
    return Status::failure(std::string(k_autostart_failure));
}

}

bool autostart_query() { return win32::autostart_query(win32::system_reg_program()); }

Status set_autostart(bool on) { return win32::set_autostart(win32::system_reg_program(), on); }

Result<std::string> own_program_path()
{
    // Paths may be longer than MAX_PATH; a buffer filled to the brim may have cut the path.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD const length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return Result<std::string>::failure(platform::OsStatus::from_errno().text());
        if (length < buffer.size()) {
            buffer.resize(length);
            return platform::win32::to_utf8(buffer);
        }
        if (buffer.size() >= 32768)
            return Result<std::string>::failure(platform::os_error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

}
