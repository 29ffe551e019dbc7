/*
 * Turns Windows error codes into readable text and coarse kinds. os_error_text asks the system for
 * a message, falls back to built-in texts for some socket codes, then to a generic one, and always
 * appends the number. os_error_kind groups codes that callers treat alike, and
 * OsStatus::from_errno reads the thread's last error.
 */
#include "platform/os_error.h"

#include "platform/win32/text.h"

#include <windows.h>

#include <cerrno>

namespace dorv::platform {

namespace {

// The system has no text for some socket codes on every installation; these read as the
// messages people search for.
char const* fallback_text(int code)
{
    // Consulted only when the system's own text comes back empty.
    switch (code) {
    case 10004: return "A blocking operation was interrupted.";
    case 10013: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case 10024: return "Too many open sockets.";
    case 10035: return "A non-blocking socket operation could not be completed immediately.";
    case 10038: return "An operation was attempted on something that is not a socket.";
    case 10048: return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case 10049: return "The requested address is not valid in its context.";
    case 10053: return "An established connection was aborted by the software in your host machine.";
    case 10054: return "An existing connection was forcibly closed by the remote host.";
    case 10055: return "No buffer space is available for the socket operation.";
    case 10057: return "The socket is not connected.";
    case 10060: return "The connection attempt timed out: the other side did not answer.";
    case 10061: return "No connection could be made because the target machine actively refused it.";
    default: return nullptr;
    }
}

std::string system_text(int code)
{
    wchar_t* buffer = nullptr;
    DWORD const flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The system allocates the buffer; the returned length counts wide characters without the
    // terminator, and language 0 lets the system choose.
    DWORD const length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr)
        text.assign(buffer, length);
    // Freed even when the length is zero, because the call may have allocated it anyway.
    if (buffer != nullptr)
        LocalFree(buffer);
    // The system's texts end in a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return win32::to_utf8(text);
}

}

std::string os_error_text(int code)
{
    // For example, code 10035 with no system text reads "A non-blocking socket operation could not
    // be completed immediately. (os error 10035)"; a code with neither text gives "Unknown error N
    // (os error N)".
    std::string text = system_text(code);
    if (text.empty()) {
        char const* fallback = fallback_text(code);
        text = fallback != nullptr ? fallback : "Unknown error " + std::to_string(code);
    }
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

OsErrorKind os_error_kind(int code)
{
    // Several codes fall into one kind, and any code not listed is Other.
    switch (code) {
    case ERROR_SUCCESS: return OsErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OsErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: return OsErrorKind::AccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OsErrorKind::Exists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return OsErrorKind::Busy;
    default: return OsErrorKind::Other;
    }
}

// On Windows the calls of this backend set the thread's last error, not errno.
OsStatus OsStatus::from_errno()
{
    // A zero last error becomes ERROR_GEN_FAILURE, so this status never reads as success.
    DWORD const code = GetLastError();
    return OsStatus::failure(code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE);
}

}
