/*
 * Carries out the page commands. invoke_handler picks a command by name, checks the call's
 * arguments and hands the work to a service from CommandServices. guard and app_icon copy what
 * they need into a job for the worker pool and answer from there; the other four answer on the
 * calling thread. Argument problems, empty services and thrown exceptions all become a failure or
 * a null answer, so a recognised call still gets an answer.
 */
#include "app/pages/commands.h"

#include "app/guard_link/guard_client.h"
#include "app/system/autostart.h"
#include "app/system/launch.h"

#include <exception>

namespace dorv::app {

namespace {

using Answer = Result<json::Value>;

json::Value const* argument(json::Value const& args, std::string_view key)
{
    // Non-object args make every key look missing rather than mistyped.
    return args.is_object() ? args.find(key) : nullptr;
}

Answer missing(std::string_view command, std::string_view key)
{
    return Answer::failure(argument_error(command, key, "missing required"));
}

Answer mistyped(std::string_view command, std::string_view key, std::string_view expected)
{
    // mistyped("launch", "path", "a string") gives "invalid arguments for command launch: expected
    // a string for key path".
    return Answer::failure(argument_error(command, key, "expected " + std::string(expected) + " for"));
}

std::string job_failure(std::string_view command, std::exception const* e)
{
    // For example "the guard job failed: " followed by the exception's what(), or no suffix when
    // no exception is known.
    std::string text = "the " + std::string(command) + " job failed";
    if (e != nullptr)
        text += std::string(": ") + e->what();
    return text;
}

Answer from_status(Status const& status)
{
    // A successful status answers null.
    return status ? Answer(json::Value()) : Answer::failure(status.error());
}

}

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem)
{
    return "invalid arguments for command " + std::string(command) + ": " + std::string(problem) + " key " + std::string(key);
}

std::string unknown_command(std::string_view command) { return "command " + std::string(command) + " not found"; }

CommandServices base_command_services()
{
    // file_icon_data_url and away_question stay empty here.
    CommandServices services;
    services.guard_exchange = [](json::Value const& request) { return guard_exchange(request); };
    services.launch_program = [](std::string const& exe, std::optional<std::string> const& path) {
        return launch_program(exe, path);
    };
    services.autostart_query = [] { return autostart_query(); };
    services.set_autostart = [](bool on) { return set_autostart(on); };
    return services;
}

Commands::Commands(WorkerPool& pool, CommandServices services)
    : m_pool(pool)
    , m_services(std::move(services))
{
}

Commands::Commands(WorkerPool& pool, GuardExchange exchange)
    : m_pool(pool)
{
    // Only guard_exchange is set; the other services stay empty and act as CommandServices
    // describes for empty parts.
    m_services.guard_exchange = std::move(exchange);
}

bool Commands::invoke_handler(std::shared_ptr<CommandCall> const& call)
{
    std::string const& name = call->name;
    // guard and app_icon take the shared call because their worker job keeps it alive after this
    // returns.
    if (name == "guard") {
        guard(call);
        return true;
    }
    if (name == "app_icon") {
        app_icon(call);
        return true;
    }

    using Inline = void (Commands::*)(CommandCall&);
    Inline command = nullptr;
    if (name == "launch")
        command = &Commands::launch;
    else if (name == "autostart_get")
        command = &Commands::autostart_get;
    else if (name == "autostart_set")
        command = &Commands::autostart_set;
    else if (name == "away_question")
        command = &Commands::away_question;
    else
        return false;

    // Each inline command answers exactly once before it returns; an exception means it has
    // not answered yet, and the page still gets one.
    try {
        (this->*command)(*call);
    } catch (std::exception const& e) {
        call->answer(Answer::failure(job_failure(name, &e)));
    } catch (...) {
        call->answer(Answer::failure(job_failure(name, nullptr)));
    }
    return true;
}

void Commands::guard(std::shared_ptr<CommandCall> const& call)
{
    // Every JSON value is a request, null included; the guard judges it.
    json::Value const* request = argument(call->args, "request");
    if (request == nullptr) {
        call->answer(missing("guard", "request"));
        return;
    }
    // The job holds its own copies of the exchange and the request value and shares ownership of
    // the call, so it does not depend on this frame.
    auto job = [exchange = m_services.guard_exchange, call, request = *request] {
        // Starts as the plain failure, so an empty exchange or a non-std exception still answers
        // with it.
        Answer result = Answer::failure(job_failure("guard", nullptr));
        try {
            if (exchange)
                result = exchange(request);
        } catch (std::exception const& e) {
            result = Answer::failure(job_failure("guard", &e));
        } catch (...) {
        }
        call->answer(std::move(result));
    };
    try {
        // When posting throws a std::exception the job never ran, so the call is answered here
        // instead.
        m_pool.post(std::move(job));
    } catch (std::exception const& e) {
        call->answer(Answer::failure(job_failure("guard", &e)));
    }
}

void Commands::app_icon(std::shared_ptr<CommandCall> const& call)
{
    json::Value const* path = argument(call->args, "path");
    if (path == nullptr) {
        call->answer(missing("app_icon", "path"));
        return;
    }
    if (!path->is_string()) {
        call->answer(mistyped("app_icon", "path", "a string"));
        return;
    }
    // No icon, and any failure on the way, is null: a page shows its own stand-in.
    auto job = [icon = m_services.file_icon_data_url, call, path = path->as_string()] {
        // Null unless the service returns a URL; any exception is swallowed and also answers null.
        json::Value answer;
        try {
            if (icon) {
                if (auto url = icon(path))
                    answer = json::Value(std::move(*url));
            }
        } catch (...) {
        }
        call->answer(std::move(answer));
    };
    try {
        m_pool.post(std::move(job));
    } catch (...) {
        // Any failure to post answers null, the same as app_icon's own failure answer.
        call->answer(json::Value());
    }
}

void Commands::launch(CommandCall& call)
{
    // `exe` first: when both are wrong, the page hears about `exe`.
    json::Value const* exe = argument(call.args, "exe");
    if (exe == nullptr) {
        call.answer(missing("launch", "exe"));
        return;
    }
    if (!exe->is_string()) {
        call.answer(mistyped("launch", "exe", "a string"));
        return;
    }
    std::optional<std::string> path;
    // An absent "path" and a JSON null both leave path empty; only a string fills it.
    if (json::Value const* given = argument(call.args, "path"); given != nullptr && !given->is_null()) {
        if (!given->is_string()) {
            call.answer(mistyped("launch", "path", "a string or null"));
            return;
        }
        path = given->as_string();
    }
    if (!m_services.launch_program) {
        call.answer(Answer::failure("Couldn't start " + exe->as_string() + ": launching is not available here"));
        return;
    }
    // The exe and path checks come before the service check, so argument errors are reported even
    // when launching is not available.
    call.answer(from_status(m_services.launch_program(exe->as_string(), path)));
}

void Commands::autostart_get(CommandCall& call)
{
    // An empty query answers false without being called.
    bool const on = m_services.autostart_query && m_services.autostart_query();
    call.answer(json::Value(on));
}

void Commands::autostart_set(CommandCall& call)
{
    json::Value const* on = argument(call.args, "on");
    if (on == nullptr) {
        call.answer(missing("autostart_set", "on"));
        return;
    }
    if (!on->is_bool()) {
        call.answer(mistyped("autostart_set", "on", "true or false"));
        return;
    }
    // The "on" argument is checked before the service, as in launch.
    if (!m_services.set_autostart) {
        call.answer(Answer::failure(std::string(k_autostart_failure)));
        return;
    }
    call.answer(from_status(m_services.set_autostart(on->as_bool())));
}

void Commands::away_question(CommandCall& call)
{
    // The seal window reports nothing back; a window that cannot be made is simply not there.
    if (m_services.away_question)
        m_services.away_question();
    // Answered null whether or not the service exists.
    call.answer(json::Value());
}

}
