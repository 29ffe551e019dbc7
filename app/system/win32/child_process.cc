#include "app/system/win32/child_process.h"

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <array>
#include <memory>

namespace dorv::app::win32 {

namespace {

// Our standard handles as a child can inherit them: null where we have none or it is not
// inheritable. A program without a console (the tray app itself) has none, and its children
// then inherit nothing at all.
std::array<HANDLE, 3> inheritable_standard_handles()
{
    std::array<HANDLE, 3> handles {};
    DWORD const which[] = { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE };
    for (std::size_t i = 0; i < handles.size(); ++i) {
        HANDLE const handle = GetStdHandle(which[i]);
        DWORD flags = 0;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags)
            && (flags & HANDLE_FLAG_INHERIT) != 0)
            handles[i] = handle;
    }
    return handles;
}

struct AttributeListDeleter {
    void operator()(PPROC_THREAD_ATTRIBUTE_LIST list) const
    {
        DeleteProcThreadAttributeList(list);
        delete[] reinterpret_cast<unsigned char*>(list);
    }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// An attribute list that limits inheritance to `handles`, which must outlive it.
DWORD handle_list(std::vector<HANDLE>& handles, AttributeList& out)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* bytes = new unsigned char[size];
    auto* list = reinterpret_cast<PPROC_THREAD_ATTRIBUTE_LIST>(bytes);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        DWORD const code = GetLastError();
        delete[] bytes;
        return code;
    }
    out.reset(list);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
            handles.size() * sizeof(HANDLE), nullptr, nullptr))
        return GetLastError();
    return 0;
}

}

DWORD start_child(std::filesystem::path const& program, std::vector<std::string> const& arguments, ChildProcess& out)
{
    std::string command_line = platform::quote_argument(platform::path_to_utf8(program));
    for (auto const& argument : arguments)
        command_line += ' ' + platform::quote_argument(argument);
    std::wstring wide_command = platform::win32::to_wide(command_line);

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    std::array<HANDLE, 3> const standard = inheritable_standard_handles();
    // The inheritance list names each handle once.
    std::vector<HANDLE> inherited;
    for (HANDLE handle : standard) {
        if (handle != nullptr && std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
            inherited.push_back(handle);
    }
    AttributeList attributes;
    DWORD flags = CREATE_NO_WINDOW;
    if (!inherited.empty()) {
        if (DWORD const code = handle_list(inherited, attributes); code != 0)
            return code;
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = standard[0];
        startup.StartupInfo.hStdOutput = standard[1];
        startup.StartupInfo.hStdError = standard[2];
        startup.lpAttributeList = attributes.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION info {};
    // The program is named on its own as well: a path with spaces is never split and looked up
    // piece by piece.
    if (!CreateProcessW(program.c_str(), wide_command.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
            flags, nullptr, nullptr, &startup.StartupInfo, &info)) {
        DWORD const code = GetLastError();
        return code != 0 ? code : ERROR_GEN_FAILURE;
    }
    out.process.reset(info.hProcess);
    out.thread.reset(info.hThread);
    out.pid = info.dwProcessId;
    return 0;
}

}
