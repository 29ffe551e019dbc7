#include "platform/process_closer.h"

#include "platform/win32/process_times.h"

#include <windows.h>

namespace dorv::platform {

namespace {

bool has_ended(HANDLE process)
{
    // An ended process may still be opened while handles to it remain: only the wait (or
    // its exit code) tells whether it runs.
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

class SystemCloser final : public ProcessCloser {
public:
    CloseResult close(std::uint32_t pid, std::uint64_t start_time) override
    {
        if (pid == 0)
            return CloseResult::Refused;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
        if (process == nullptr)
            return GetLastError() == ERROR_INVALID_PARAMETER ? CloseResult::Gone : CloseResult::Refused;

        // While the handle is open the id cannot pass to another process, so the creation time
        // read through it decides whether this is the process that was seen.
        CloseResult result;
        auto const created = win32::creation_time(process);
        if (has_ended(process))
            result = CloseResult::Gone;
        else if (!created || *created != start_time)
            result = CloseResult::Refused;
        else if (TerminateProcess(process, 1))
            result = CloseResult::Closed;
        else
            result = has_ended(process) ? CloseResult::Gone : CloseResult::Refused;
        CloseHandle(process);
        return result;
    }
};

}

ProcessCloser& system_process_closer()
{
    static SystemCloser closer;
    return closer;
}

}
