#include "platform/files.h"

#include <windows.h>

#include <sddl.h>

#include <climits>
#include <utility>

namespace dorv::platform {

namespace fs = std::filesystem;

namespace {

// Folders the guard creates: SYSTEM, the administrators and the folder's owner have full
// control, nobody else any access; files made inside inherit it. The program-data folder lets
// every user create files, so without this anyone could edit or replace the state.
constexpr wchar_t k_folder_security[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)";

OsStatus last_error()
{
    DWORD const code = GetLastError();
    return OsStatus::failure(code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE);
}

// A failure of read_file. ERROR_INVALID_FUNCTION there says the path names no disk file (a
// pipe or a device): waiting changes nothing.
OsStatus read_failure(OsStatus status)
{
    return status.code() == ERROR_INVALID_FUNCTION ? OsStatus::failure(ERROR_INVALID_FUNCTION, OsErrorKind::NotAFile)
                                                   : status;
}

bool is_folder(fs::path const& path)
{
    DWORD const attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_folder(fs::path const& folder)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(k_folder_security, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE };
    BOOL const made = CreateDirectoryW(folder.c_str(), &security);
    DWORD const code = GetLastError();
    LocalFree(descriptor);
    SetLastError(code);
    return made != FALSE;
}

class Handle {
public:
    explicit Handle(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~Handle() { close(); }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool close()
    {
        if (!valid())
            return true;
        return CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != FALSE;
    }

private:
    HANDLE m_handle;
};

}

OsStatus create_folders(fs::path const& folder)
{
    fs::path target = folder.lexically_normal();
    if (target.has_relative_path() && !target.has_filename())
        target = target.parent_path(); // "a\b\" names "a\b"
    if (target.empty() || target == target.root_path() || is_folder(target))
        return {};
    if (make_folder(target))
        return {};
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        if (auto parent = create_folders(target.parent_path()); !parent)
            return parent;
        if (make_folder(target))
            return {};
        code = GetLastError();
    }
    // Someone else may have made it meanwhile; a file of that name is still a failure.
    if (code == ERROR_ALREADY_EXISTS && is_folder(target))
        return {};
    return OsStatus::failure(static_cast<int>(code));
}

FileRead read_file(fs::path const& path)
{
    FileRead result;
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        result.error = read_failure(last_error());
        result.outcome = result.error.kind() == OsErrorKind::NotFound ? FileRead::Outcome::Missing : FileRead::Outcome::Failed;
        return result;
    }
    // Only a disk file has an end; a pipe or a device could feed us forever.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.outcome = FileRead::Outcome::Failed;
        result.error = OsStatus::failure(ERROR_INVALID_FUNCTION, OsErrorKind::NotAFile);
        return result;
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            result.error = read_failure(last_error());
            result.outcome = FileRead::Outcome::Failed;
            result.bytes.clear();
            return result;
        }
        if (got == 0)
            break;
        result.bytes.append(buffer, got);
    }
    result.outcome = FileRead::Outcome::Read;
    return result;
}

OsStatus write_file_atomically(fs::path const& path, std::string_view bytes, Readers)
{
    fs::path temporary = path;
    temporary += L".new";
    // Opened as itself if it is a link or junction planted at the temporary name, and then
    // refused: the write must land in our folder.
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return last_error();
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(file.get(), &info))
        return last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return OsStatus::failure(ERROR_CANT_ACCESS_FILE);
    while (!bytes.empty()) {
        DWORD const chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    // Without the flush a power cut after the rename can leave an empty or torn file.
    if (!FlushFileBuffers(file.get()))
        return last_error();
    if (!file.close())
        return last_error();
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

OsStatus rename_aside(fs::path const& from, fs::path const& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

}
