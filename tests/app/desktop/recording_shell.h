#pragma once

// A window shell on the recording backend, with the app's commands behind its bridge (none of
// them reaches a guard), made on the test's thread, which is its main thread.

#include "app/desktop/page_commands.h"
#include "app/desktop/shell.h"
#include "app/pages/worker_pool.h"
#include "tests/support/desktop/fake_shell_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace dorv::app {

class RecordingShellTest : public ::testing::Test {
protected:
    RecordingShellTest()
        : m_commands(m_pool, [](json::Value const&) { return Result<json::Value>::failure("guard-not-running"); })
    {
        auto backend = std::make_unique<wintest::FakeShellBackend>();
        m_backend = backend.get();
        m_shell = std::make_unique<Shell>(m_context, page_commands_bridge(m_commands), std::move(backend));
    }

    Shell& shell() { return *m_shell; }
    // What the shell was started with; it reads it on each use.
    AppContext& context() { return m_context; }
    wintest::FakeShellBackend& backend() { return *m_backend; }
    // The recording window of a label; null when there is none.
    wintest::FakeWindow* recorded(std::string_view label)
    {
        return static_cast<wintest::FakeWindow*>(shell().native_window(label));
    }

private:
    AppContext m_context;
    WorkerPool m_pool { 1 };
    Commands m_commands;
    wintest::FakeShellBackend* m_backend { nullptr };
    std::unique_ptr<Shell> m_shell;
};

}
