#pragma once

// A guard started from its data folder on a fake clock and a fake process table, driven the
// way the outside world drives it: request lines as a client writes them, answered with the
// reply line a client would read, and watch-loop passes that each move the clock first.
// Nothing runs on a thread of its own, so every step happens exactly where the test puts it.

#include "core/engine/engine.h"
#include "core/json/json.h"
#include "core/model/request.h"
#include "core/model/saved.h"
#include "guard/dispatcher.h"
#include "guard/guard.h"
#include "guard/request_server.h"
#include "guard/store.h"
#include "guard/watch_loop.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_process_table.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace dorv::test {

class GuardDay : public ::testing::Test {
protected:
    GuardDay()
        : procs(install_table())
        , closer(procs)
    {
    }

    void SetUp() override
    {
        // Start-up as the guard does it: whatever the data folder holds becomes the engine.
        guard.engine = new_engine(load_store(dir, clock));
        guard.clock = &clock;
        guard.closer = &closer;
        guard.data_dir = dir;
    }

    // One request line in, the reply line out.
    std::string send(std::string const& line)
    {
        Result<Request> request = read_request(line);
        if (!request) {
            ADD_FAILURE() << "the guard cannot read " << line << ": " << request.error();
            return reply_text(Reply::failure("bad request: " + request.error()));
        }
        return reply_text(handle_request(guard, *request));
    }

    // The `data` of a status answer: snapshot, events after `since`, seq.
    json::Value status(u64 since)
    {
        std::string line = send(R"({"type":"status","since":)" + std::to_string(since) + "}");
        Result<json::Value> reply = json::parse(line);
        if (!reply || !reply->find("data")) {
            ADD_FAILURE() << "status answered " << line;
            return json::Value::object();
        }
        return *reply->find("data");
    }

    // The events a client that has seen `seen` gets now, as compact JSON; moves `seen` on.
    std::string new_events(u64& seen)
    {
        json::Value data = status(seen);
        if (!data.find("events") || !data.find("seq"))
            return "no answer";
        seen = data.find("seq")->as_uint();
        return json::write_compact(*data.find("events"));
    }

    // One snapshot value as compact JSON.
    std::string shown(char const* key)
    {
        json::Value data = status(0);
        json::Value const* snap = data.find("snapshot");
        json::Value const* value = snap ? snap->find(key) : nullptr;
        return value ? json::write_compact(*value) : std::string("missing ") + key;
    }

    // The tray app's once-a-second report: `front` in front, its window the only visible one.
    void report(u32 front)
    {
        std::string pid = std::to_string(front);
        EXPECT_EQ(send(R"({"type":"report","frontPid":)" + pid + R"(,"idleMs":0,"visiblePids":[)" + pid + "]}"),
            R"({"ok":true})");
    }

    // One watch-loop pass, `ms` after the previous one.
    std::size_t pass(u64 ms = 1000)
    {
        clock.advance(ms);
        return watch_pass(guard, passes);
    }

    std::filesystem::path state_file() const { return dir / "guard.json"; }

    std::string file_bytes() const
    {
        std::ifstream in(state_file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // guard.json as the guard would load it.
    Saved on_disk() const
    {
        Result<Saved> saved = read_saved(file_bytes());
        if (!saved) {
            ADD_FAILURE() << "guard.json does not read back: " << saved.error();
            return Saved {};
        }
        return *saved;
    }

    // The file's identity: a save writes a new file and renames it over the old one, so a
    // save that changed not a byte still shows as a new inode.
    ino_t file_inode() const
    {
        struct stat st {};
        return ::stat(state_file().c_str(), &st) == 0 ? st.st_ino : 0;
    }

    FakeClock clock { FakeClock::at(2024, 3, 4, 9) }; // a Monday morning
    Guard guard;
    FakeProcessTable& procs;
    FakeProcessCloser closer;
    TempDir tmp { "e2e" };
    std::filesystem::path dir = tmp.path();
    u32 passes { 0 };

private:
    FakeProcessTable& install_table()
    {
        auto table = std::make_unique<FakeProcessTable>();
        FakeProcessTable& held = *table;
        guard.processes = std::move(table);
        return held;
    }
};

inline std::string const k_typed_sentence = k_sentence;

}
