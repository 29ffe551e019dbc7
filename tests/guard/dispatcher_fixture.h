#pragma once

// A guard on fakes for the dispatcher tests: a fake clock, a fake process table and a data
// folder of its own, so every save can be seen on disk.

#include "core/json/json.h"
#include "guard/dispatcher.h"
#include "guard/guard.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_process_table.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace dorv::test {

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto table = std::make_unique<FakeProcessTable>();
        procs = table.get();
        guard.processes = std::move(table);
        guard.clock = &clock;
        guard.data_dir = m_dir.path();
    }

    Reply send(Request const& request) { return handle_request(guard, request); }

    // The compact text of a successful answer's data.
    std::string data_text(Reply const& reply)
    {
        EXPECT_TRUE(reply.ok) << reply.error.value_or("");
        EXPECT_TRUE(reply.data.has_value());
        return reply.data ? json::write_compact(*reply.data) : std::string();
    }

    json::Value snapshot()
    {
        Reply reply = send(request::Status { 0 });
        EXPECT_TRUE(reply.ok && reply.data);
        return *reply.data->find("snapshot");
    }

    std::filesystem::path state_file() const { return m_dir / "guard.json"; }
    bool saved() const { return std::filesystem::exists(state_file()); }
    void forget_save() { std::filesystem::remove(state_file()); }

    FakeClock clock;
    FakeProcessTable* procs { nullptr };
    Guard guard;

private:
    TempDir m_dir { "dispatch" };
};

}
