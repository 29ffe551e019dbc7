#pragma once
// Starting the tray app's child programs (`reg`, the user's programs) on Windows.

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dorv::app::win32 {

// Owns one kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    UniqueHandle(UniqueHandle const&) = delete;
    UniqueHandle& operator=(UniqueHandle const&) = delete;

    HANDLE get() const { return m_handle; }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr)
    {
        if (valid())
            CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle { nullptr };
};

struct ChildProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid { 0 };
};

// Starts the program file `program` with `arguments`, each reaching it as exactly one argument
// (its first argument is the program's own path). The child gets no console window, our
// working folder and environment, and of our handles only the standard ones: a user's program
// has no business holding the app's connections or pipes. Answers the system's error code when
// the child could not be started, 0 otherwise.
DWORD start_child(std::filesystem::path const& program, std::vector<std::string> const& arguments, ChildProcess& out);

}
