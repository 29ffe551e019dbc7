#pragma once

// The toolkit-free window shell on the Windows backend, made on the test's thread (its main
// thread) with the recording web view playing the pages, as the app makes it.

#include "app/desktop/shell.h"
#include "app/desktop/page_commands.h"
#include "app/pages/app_config.h"
#include "app/pages/worker_pool.h"
#include "app/shell/win32/backend.h"
#include "tests/support/win32/recording_web_view.h"
#include "tests/app_win32/loop_turns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace dorv::app::win32 {

class ShellOnWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto backend = Backend::create(m_views.maker(), UniqueIcon());
        ASSERT_TRUE(backend) << backend.error();
        m_backend = backend->get();
        m_shell = std::make_unique<Shell>(m_context, page_commands_bridge(m_commands), std::move(*backend));
    }

    void TearDown() override { m_shell.reset(); }

    template<typename Done>
    bool turn_until(Done done)
    {
        return app_win32_test::turn_until(*m_backend, done);
    }

    HWND window_of(std::string_view label) const
    {
        auto page = m_views.latest(label);
        return page && !page->gone() ? page->host() : nullptr;
    }

    RecordingWebViews m_views;
    AppContext m_context;
    WorkerPool m_pool;
    Commands m_commands { m_pool, CommandServices {} };
    Backend* m_backend { nullptr };
    std::unique_ptr<Shell> m_shell;
};

}
