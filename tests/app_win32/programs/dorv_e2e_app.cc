// The Windows tray app as `dorv` runs, with its real poller talking to whatever guard listens,
// and the recording web view in place of the page:
//   dorv_e2e_app [arguments...]
// Beside the poller it answers the lines a test writes to its standard input:
//   "pages"   -> one JSON line: every web view made so far, in order, as
//                {"label","host","navigations","scripts","bodies"}
//   "windows" -> one JSON line: {"main"|"seal"|"timer": "shown"|"hidden"|"none"}
// and writes "started" once set-up has started the poller.

#include "app/desktop/poller.h"
#include "tests/support/win32/recording_web_view.h"
#include "app/shell/win32/run_tray_app.h"
#include "core/json/json.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace dorv;
using namespace dorv::app;

win32::RecordingWebViews g_views;
std::mutex g_output;

void say(std::string const& line)
{
    std::lock_guard lock(g_output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

json::Value texts(std::vector<std::string> const& items)
{
    json::Value out = json::Value::array();
    for (auto const& item : items)
        out.push(item);
    return out;
}

std::string pages()
{
    json::Value out = json::Value::array();
    for (auto const& page : g_views.pages()) {
        json::Value entry = json::Value::object();
        entry.set("label", page->label());
        entry.set("host", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(page->host())));
        entry.set("navigations", texts(page->navigations()));
        entry.set("scripts", texts(page->scripts()));
        entry.set("bodies", texts(page->async_bodies()));
        out.push(std::move(entry));
    }
    return json::write_compact(out);
}

std::string windows(AppHandle const& app)
{
    json::Value out = json::Value::object();
    (void)app.on_main([&](Shell& shell) {
        for (std::string_view label : { "main", "seal", "timer" })
            out.set(label, !shell.has_window(label) ? "none" : shell.visible(label) ? "shown" : "hidden");
    });
    return json::write_compact(out);
}

void answer_the_test(AppHandle app)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "pages")
            say(pages());
        else if (line == "windows")
            say(windows(app));
    }
}

}

int main(int argc, char** argv)
{
    run_tray_app(argc, argv, [](AppHandle app) {
        std::thread(answer_the_test, app).detach();
        say("started");
        poll_guard(app);
    }, g_views.maker());
}
