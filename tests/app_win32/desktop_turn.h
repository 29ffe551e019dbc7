#pragma once

// What the tests that put windows on the screen share. They run as separate processes of one
// wine session, with one screen, one foreground and one pointer between them; each takes its
// turn at the desktop so that no other test's window covers its own or takes the foreground.

#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace dorv::app_win32_test {

using namespace std::chrono_literals;

// A turn at something the tests of one wine session share, through a named lock of the
// session. Held for a test's whole body; a test that died holding it leaves it abandoned, which
// still hands it on.
class SessionTurn {
public:
    SessionTurn(wchar_t const* lock_name, char const* what)
        : m_mutex(CreateMutexW(nullptr, FALSE, lock_name))
    {
        DWORD const waited = m_mutex != nullptr ? WaitForSingleObject(m_mutex, 150'000) : WAIT_FAILED;
        m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        EXPECT_TRUE(m_held) << "no turn at " << what << " within 150 s";
    }
    ~SessionTurn()
    {
        if (m_held)
            ReleaseMutex(m_mutex);
        if (m_mutex != nullptr)
            CloseHandle(m_mutex);
    }
    SessionTurn(SessionTurn const&) = delete;
    SessionTurn& operator=(SessionTurn const&) = delete;
    bool held() const { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held { false };
};

class DesktopTurn : public SessionTurn {
public:
    DesktopTurn()
        : SessionTurn(L"Local\\dorv-app-win32-tests-desktop", "the desktop")
    {
    }
};

// Windows made by programs/dorv_probe_windows.cc in a process of their own; they go with the
// object.
class TestWindows {
public:
    // `requests`: "X,Y,W,H[,FLAG...]" for each window, as the program takes them.
    explicit TestWindows(std::vector<std::string> const& requests)
    {
        std::vector<std::string> arguments;
        for (auto const& request : requests)
            arguments.push_back("window=" + request);
        m_child = std::make_unique<win32_test::Child>(win32_test::built_program("dorv_probe_windows.exe"), arguments,
            std::map<std::wstring, std::wstring> {}, win32_test::Pipes::StdinStdout);
        std::string line;
        char c = 0;
        while (_read(m_child->from_child(), &c, 1) == 1 && c != '\n')
            line += c;
        std::istringstream words(line);
        std::string ready;
        words >> ready;
        std::uintptr_t window = 0;
        std::uintptr_t child = 0;
        while (words >> window >> child) {
            m_windows.push_back(reinterpret_cast<HWND>(window));
            m_children.push_back(reinterpret_cast<HWND>(child));
        }
        m_ready = ready == "ready" && m_windows.size() == requests.size();
        EXPECT_TRUE(m_ready) << "the window program said \"" << line << "\"; " << m_child->err();
    }

    bool ready() const { return m_ready; }
    std::uint32_t pid() const { return m_child->pid(); }
    HWND window(std::size_t i = 0) const { return m_windows.at(i); }
    HWND child(std::size_t i = 0) const { return m_children.at(i); }

private:
    std::unique_ptr<win32_test::Child> m_child;
    std::vector<HWND> m_windows;
    std::vector<HWND> m_children;
    bool m_ready { false };
};

}
