#pragma once

#include <string>

namespace dorv::platform {

// The system's text for an error code followed by " (os error N)",
// e.g. "Address already in use (os error 98)". The one place that turns a code into text.
std::string os_error_text(int code);

// The outcome of a system call: success, or the error code that stopped it.
class OsStatus {
public:
    OsStatus() = default;
    static OsStatus failure(int code) { return OsStatus(code); }
    static OsStatus from_errno(); // the calling thread's errno

    bool ok() const { return m_code == 0; }
    explicit operator bool() const { return ok(); }
    int code() const { return m_code; }
    std::string text() const { return os_error_text(m_code); }

private:
    explicit OsStatus(int code)
        : m_code(code)
    {
    }
    int m_code { 0 };
};

}
