#pragma once

#include "app/pages/worker_pool.h"
#include "core/json/json.h"
#include "core/result.h"

#include <functional>
#include <memory>
#include <optional>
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

// The parts that do the commands' work. The app starts from `base_command_services()` and adds
// the desktop parts (the icon and the seal window); tests hand in fakes. A part left empty does
// nothing: guard fails, app_icon answers null, launch fails, autostart_get answers false,
// autostart_set fails with the autostart failure text, away_question answers null.
struct CommandServices {
    // guard: one exchange with the guard. Blocks; runs on the worker pool.
    GuardExchange guard_exchange;
    // app_icon: the program's icon as an image address, or none. Blocks; runs on the pool.
    std::function<std::optional<std::string>(std::string const& path)> file_icon_data_url;
    // launch: starts a program without waiting for it.
    std::function<Status(std::string const& exe, std::optional<std::string> const& path)> launch_program;
    // autostart_get and autostart_set.
    std::function<bool()> autostart_query;
    std::function<Status(bool on)> set_autostart;
    // away_question: asks the window shell to open the seal window with the away question.
    std::function<void()> away_question;
};

// The real guard exchange, program launching and start at login; no icon, no seal window.
CommandServices base_command_services();

// The app's own commands, offered to every page of its windows (who may call at all is the
// bridge's check). Each is a thin door to the part that does the work. `guard` and `app_icon`
// run their work on the worker pool, so the thread that delivers page calls never blocks on
// the guard or on icon files; the other four run inline and answer before returning.
class Commands {
public:
    Commands(WorkerPool& pool, CommandServices services);
    // Only `guard` wired; the other commands do nothing (for stand-ins such as the page server).
    Commands(WorkerPool& pool, GuardExchange exchange);

    // Answers the call, now or later from a worker, and returns true; or returns false,
    // without answering, when the name is none of the app's commands (names are compared byte
    // for byte). Called on the thread that delivers page calls.
    bool invoke_handler(std::shared_ptr<CommandCall> const& call);

private:
    void guard(std::shared_ptr<CommandCall> const& call);
    void app_icon(std::shared_ptr<CommandCall> const& call);
    void launch(CommandCall& call);
    void autostart_get(CommandCall& call);
    void autostart_set(CommandCall& call);
    void away_question(CommandCall& call);

    WorkerPool& m_pool;
    CommandServices m_services;
};

// The argument error the caller gets for a missing or mistyped key; the command does not run.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// The rejection of a call whose name is no command.
std::string unknown_command(std::string_view command);

}
