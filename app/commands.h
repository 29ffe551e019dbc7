#pragma once

#include "app/worker_pool.h"
#include "core/json/json.h"
#include "core/result.h"

#include <functional>
#include <memory>
#include <string>

namespace dorv::app {

// One command call from a page: its name, its argument object, and the means to answer it.
// `answer` may be called from any thread, exactly once.
struct CommandCall {
    std::string name;
    json::Value args;
    std::function<void(Result<json::Value>)> answer;
};

using GuardExchange = std::function<Result<json::Value>(json::Value const&)>;

// The app's own commands, offered to every page of its windows. Each is a thin door to the
// part that does the work; `guard` runs its exchange on the worker pool, so the thread that
// delivers page calls never blocks on the guard.
class Commands {
public:
    // `exchange` is `guard_exchange` in the app; tests hand in a fake.
    Commands(WorkerPool& pool, GuardExchange exchange);

    // Answers the call, now or later from a worker, and returns true; or returns false,
    // without answering, when the name is none of the app's commands (names are compared byte
    // for byte). Called on the thread that delivers page calls.
    bool invoke_handler(std::shared_ptr<CommandCall> const& call);

private:
    void guard(std::shared_ptr<CommandCall> const& call);

    WorkerPool& m_pool;
    GuardExchange m_exchange;
};

// The argument error the caller gets for a missing or mistyped key; the command does not run.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// The rejection of a call whose name is no command.
std::string unknown_command(std::string_view command);

}
