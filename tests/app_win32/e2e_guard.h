#pragma once

// The real `dorv-guard.exe run` for the tray app's end-to-end tests, on the guard's fixed port
// in the test's own network namespace and wine prefix, with a data folder of its own.

#include "core/json/json.h"
#include "platform/socket.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace dorv::win32_test {

// A JSON text of the test's own, read (null when the test wrote it wrong).
inline json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : json::Value();
}

class E2eGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(platform::connect_loopback(47913, 1s).ok()) << "another guard listens in this namespace";
        m_guard = start_guard_run(m_program_data.path());
        ASSERT_TRUE(wait_for_port(47913)) << m_guard->err();
    }

    // Ends the guard and waits until it is gone, so nothing answers on its port any more.
    void stop_guard()
    {
        m_guard->kill();
        ASSERT_TRUE(m_guard->wait().has_value());
    }

    TempFolder m_program_data;
    std::unique_ptr<Child> m_guard;
};

}
