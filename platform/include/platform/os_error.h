#pragma once

#include <string>

namespace dorv::platform {

// The system's text for an error code followed by " (os error N)",
// e.g. "Address already in use (os error 98)". The one place that turns a code into text.
std::string os_error_text(int code);

// What a failure means to a caller that decides by it. Each system's backend sorts its own
// codes into these, so callers never test a system's numbers.
enum class OsErrorKind {
    None,         // no failure
    NotFound,     // no such file or folder
    AccessDenied, // the system refuses this user or this handle
    Exists,       // something is at the target already
    Busy,         // another program holds it, or it is in use
    NotAFile,     // a read found no regular file (a folder, a pipe, a device): nothing waiting changes
    Other,
};

// The kind this system gives an error code: NotFound, AccessDenied, Exists, Busy or Other
// (None for 0). NotAFile only comes from a call that knows what it opened.
OsErrorKind os_error_kind(int code);

// The outcome of a system call: success, or the error code that stopped it and its kind.
class OsStatus {
public:
    OsStatus() = default;
    static OsStatus failure(int code) { return OsStatus(code, os_error_kind(code)); }
    // For a backend that knows more of the failure than its code says.
    static OsStatus failure(int code, OsErrorKind kind) { return OsStatus(code, kind); }
    static OsStatus from_errno(); // the calling thread's errno

    bool ok() const { return m_code == 0; }
    explicit operator bool() const { return ok(); }
    int code() const { return m_code; }
    OsErrorKind kind() const { return m_kind; }
    std::string text() const { return os_error_text(m_code); }

private:
    OsStatus(int code, OsErrorKind kind)
        : m_code(code)
        , m_kind(kind)
    {
    }
    int m_code { 0 };
    OsErrorKind m_kind { OsErrorKind::None };
};

}
