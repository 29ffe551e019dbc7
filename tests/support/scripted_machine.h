#pragma once

// A process table over a scripted machine: its /proc is a FakeProc, its kernel's process events
// a KernelScript (or none, as in a pid namespace of its own), and its successor searches run
// by a SteppedTime. A test changes the processes and says what the kernel reports of it.
//
//   ScriptedMachine m;
//   m.proc.run(500, "/games/game.exe", 10, 100);
//   m.kernel->fork(100, 500);
//   m.table->refresh_all();                  // follows the fork, lists nothing

#include "platform/linux/proc_table.h"
#include "tests/support/fake_proc.h"
#include "tests/support/scripted_kernel.h"
#include "tests/support/stepped_time.h"

#include <memory>

namespace dorv::test {

enum class Events { Kernel, None };
// Whether the table may pin the fake's processes, as it pins the system's.
enum class Pins { None, Taken };

struct ScriptedMachine {
    explicit ScriptedMachine(Events events = Events::Kernel, Pins pins = Pins::None,
        std::size_t wine_look_budget = platform::proc::k_wine_look_budget)
    {
        platform::proc::TableOptions options;
        options.wine_look_budget = wine_look_budget;
        if (events == Events::Kernel)
            options.events = std::make_unique<platform::proc::ProcessEvents>(kernel->link());
        options.proc_folder = proc.path();
        if (pins == Pins::Taken)
            options.pin_in_test = [this](std::uint32_t pid) { return proc.pin(pid); };
        options.search_time = &time;
        table = platform::proc::make_proc_table(std::move(options));
    }

    // The name the table holds for `pid`, or "" when it holds none.
    std::string name_of(std::uint32_t pid) const
    {
        auto found = table->find(pid);
        return found ? found->name : std::string();
    }

    FakeProc proc;
    std::shared_ptr<KernelScript> kernel = std::make_shared<KernelScript>();
    SteppedTime time;
    std::unique_ptr<platform::proc::ProcFsTable> table;
};

}
