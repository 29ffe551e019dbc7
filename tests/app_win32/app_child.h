#pragma once

// A test program that runs the whole tray app and answers the lines a test writes to its
// standard input (programs/dorv_tray_app_child.cc, programs/dorv_e2e_app.cc).

#include "tests/support/win32/windows_support.h"

#include <io.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app_win32_test {

class AppChild {
public:
    AppChild(std::string_view program, std::vector<std::string> const& arguments)
        : m_child(win32_test::built_program(program), arguments, {}, win32_test::Pipes::StdinStdout)
    {
    }

    // The next line of its output without the line end; none once the output has ended.
    std::optional<std::string> line()
    {
        std::string text;
        char c = 0;
        while (_read(m_child.from_child(), &c, 1) == 1) {
            if (c == '\n')
                return text;
            if (c != '\r')
                text += c;
        }
        return std::nullopt;
    }

    void tell(std::string const& line)
    {
        std::string const text = line + "\n";
        _write(m_child.to_child(), text.data(), static_cast<unsigned>(text.size()));
    }

    // Start-up's children (the first run's `reg`) may write to the same output first.
    bool started()
    {
        for (auto text = line(); text; text = line()) {
            if (*text == "started")
                return true;
        }
        return false;
    }

    win32_test::Child& child() { return m_child; }

private:
    win32_test::Child m_child;
};

}
