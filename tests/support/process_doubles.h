#pragma once

// Stand-ins around the system's own process facilities, for tests that close real programs.

#include "platform/process_closer.h"
#include "platform/process_table.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorv::test {

// The system's table, except that it reports an older start time for one process: as if the
// pass had seen a process that has ended since and whose id the running one took over.
class StaleStartTable : public platform::ProcessTable {
public:
    explicit StaleStartTable(std::uint32_t pid)
        : m_inner(platform::make_process_table())
        , m_pid(pid)
    {
    }
    void refresh_all() override { m_inner->refresh_all(); }
    void refresh_one(std::uint32_t pid) override { m_inner->refresh_one(pid); }
    std::optional<platform::ProcessInfo> find(std::uint32_t pid) const override { return m_inner->find(pid); }
    std::vector<platform::ProcessInfo> list() const override
    {
        auto all = m_inner->list();
        for (auto& p : all) {
            if (p.pid == m_pid)
                p.start_time = p.start_time > 0 ? p.start_time - 1 : 1;
        }
        return all;
    }

private:
    std::unique_ptr<platform::ProcessTable> m_inner;
    std::uint32_t m_pid;
};

// The system's closer, recording what each close did.
class RecordingCloser : public platform::ProcessCloser {
public:
    platform::CloseResult close(std::uint32_t pid, std::uint64_t start_time) override
    {
        results.push_back(platform::system_process_closer().close(pid, start_time));
        return results.back();
    }
    std::vector<platform::CloseResult> results;
};

}
