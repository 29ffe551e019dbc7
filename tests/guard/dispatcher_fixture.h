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

    // The compact text of a successful answer's data, however the answer carries it.
    std::string data_text(Reply const& reply)
    {
        EXPECT_TRUE(has_data(reply));
        if (reply.text) {
            auto whole = json::parse(*reply.text);
            EXPECT_TRUE(whole.ok() && whole->find("ok") && whole->find("ok")->as_bool()) << *reply.text;
            return whole.ok() && whole->find("data") ? json::write_compact(*whole->find("data")) : std::string();
        }
        EXPECT_TRUE(reply.ok) << reply.error.value_or("");
        return reply.data ? json::write_compact(*reply.data) : std::string();
    }

    static bool has_data(Reply const& reply) { return reply.data || (reply.text && reply.text->starts_with(R"({"ok":true,"data":)")); }

    // A successful answer's data as a value.
    json::Value data(Reply const& reply)
    {
        auto value = json::parse(data_text(reply));
        EXPECT_TRUE(value.ok()) << value.error();
        return value.ok() ? *value : json::Value();
    }

    json::Value snapshot() { return *data(send(request::Status { 0 })).find("snapshot"); }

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
