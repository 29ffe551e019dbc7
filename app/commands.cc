/*
 * Dispatches page commands by name; only "guard" is handled. guard checks the call's arguments,
 * then posts a job to the worker pool. The job runs the exchange and answers the call from a
 * worker thread. When posting throws, the call is answered with a failure on the caller's thread.
 */
#include "app/commands.h"

#include <exception>

namespace dorv::app {

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem)
{
    // For example, ("guard", "request", "missing required") gives "invalid arguments for command
    // guard: missing required key request".
    return "invalid arguments for command " + std::string(command) + ": " + std::string(problem) + " key " + std::string(key);
}

std::string unknown_command(std::string_view command) { return "command " + std::string(command) + " not found"; }

Commands::Commands(WorkerPool& pool, GuardExchange exchange)
    : m_pool(pool)
    , m_exchange(std::move(exchange))
{
}

bool Commands::invoke_handler(std::shared_ptr<CommandCall> const& call)
{
    if (call->name == "guard") {
        guard(call);
        return true;
    }
    return false;
}

void Commands::guard(std::shared_ptr<CommandCall> const& call)
{
    // Every JSON value is a request, null included; the guard judges it.
    json::Value const* request = call->args.is_object() ? call->args.find("request") : nullptr;
    if (request == nullptr) {
        call->answer(Result<json::Value>::failure(argument_error("guard", "request", "missing required")));
        return;
    }
    // The job captures copies of the exchange and the request value plus the shared call. It
    // relies on neither Commands nor the call's arguments staying put, and it keeps the call alive
    // until it is answered.
    auto job = [exchange = m_exchange, call, request = *request] {
        // The failure is set in advance, so an exception that is not a std::exception still leaves
        // a failure to answer with.
        Result<json::Value> result = Result<json::Value>::failure("the guard job failed");
        try {
            result = exchange(request);
        } catch (std::exception const& e) {
            result = Result<json::Value>::failure(std::string("the guard job failed: ") + e.what());
        } catch (...) {
        }
        call->answer(std::move(result));
    };
    try {
        m_pool.post(std::move(job));
    } catch (std::exception const& e) {
        call->answer(Result<json::Value>::failure(std::string("the guard job failed: ") + e.what()));
    }
}

}
