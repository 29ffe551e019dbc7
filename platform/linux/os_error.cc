#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace dorv::platform {

namespace {

// strerror_r comes in two shapes; take the text from whichever this C library has.
[[maybe_unused]] char const* message_of(int result, char const* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] char const* message_of(char const* result, char const*)
{
    return result;
}

}

std::string os_error_text(int code)
{
    char buffer[256] = {};
    char const* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
    std::string text = message != nullptr && *message != '\0' ? message : "Unknown error " + std::to_string(code);
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

OsErrorKind os_error_kind(int code)
{
    switch (code) {
    case 0: return OsErrorKind::None;
    case ENOENT:
    case ENOTDIR: return OsErrorKind::NotFound;
    case EACCES:
    case EPERM: return OsErrorKind::AccessDenied;
    case EEXIST: return OsErrorKind::Exists;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return OsErrorKind::Busy;
    default: return OsErrorKind::Other;
    }
}

OsStatus OsStatus::from_errno()
{
    int code = errno;
    // A failure must never read as success, even if a call forgot to set errno.
    return OsStatus::failure(code != 0 ? code : EIO);
}

}
