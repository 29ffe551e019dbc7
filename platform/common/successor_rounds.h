#pragma once

// The rounds of a successor search, the same on every system: look for successors, hand them
// out, or wait for the processes being closed to end and look again until nothing is left to
// come. Each system's search brings its looks.

#include "platform/process_table.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dorv::platform {

// Where a look can miss a process that hands itself on while it is looked at (a listing,
// which is no snapshot, or a snapshot taken as a successor is being made), looks must find
// nothing for this long before a search ends.
inline constexpr std::chrono::milliseconds k_quiet_looks { 20 };

class SuccessorRounds : public SuccessorSearch {
public:
    explicit SuccessorRounds(SameProgram same)
        : m_same(std::move(same))
    {
    }

    std::vector<ProcessInfo> next(std::chrono::steady_clock::time_point deadline) final;

protected:
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
    // Marks the processes being closed that have ended; true when all have.
    virtual bool look_at_ends() = 0;
    // What one look found: the successors not handed out yet, and whether it could judge every
    // process that may be one (a process still being started may not be open to questions).
    struct Look {
        std::vector<ProcessInfo> found;
        bool settled { true };
    };
    virtual Look look() = 0;
    // Whether one look after every process being closed has ended sees every successor.
    virtual bool looks_are_complete() const = 0;
    // Waits a little (never past `deadline`) for a process being closed to end or a successor
    // to show.
    virtual void wait(std::chrono::steady_clock::time_point deadline) = 0;

    // The programs the pass closes, by name: a process being closed that was not handed out
    // as a successor names one, by each name it runs under. A process started or exec'd meanwhile that runs one of them
    // (as the rules judge names) is a successor.
    void note_closing(ProcessInfo const& process);
    bool closes_program(std::string_view name) const;
    // Whether any name the process runs under is one of theirs.
    bool closes_program(ProcessInfo const& process) const;
    void note_handed_out(std::uint32_t pid) { m_handed_out.insert(pid); }

private:
    SameProgram m_same;
    std::vector<std::string> m_names;
    std::unordered_set<std::uint32_t> m_handed_out;
};

}
