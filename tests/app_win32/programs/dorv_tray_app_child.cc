// The tray app's Windows start-up with the recording web view in place of the page:
//   dorv_tray_app_child [--no-web-view] [arguments...]
// runs the app as `dorv` would run with those arguments. In place of the poller it answers the
// lines a test writes to its standard input, on the poller's thread as the poller would act:
//   "state" -> "main=shown|hidden tray=yes|no"
//   "quit"  -> the tray menu's Quit
// and writes "started" once set-up has started it. --no-web-view makes every web view fail, so
// that start-up fails.

#include "app/desktop/tray_handlers.h"
#include "tests/support/win32/recording_web_view.h"
#include "app/shell/win32/run_tray_app.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace dorv::app;

void say(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void answer_the_test(AppHandle app)
{
    say("started");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "state") {
            std::string state;
            (void)app.on_main([&](Shell& shell) {
                state = std::string("main=") + (shell.visible("main") ? "shown" : "hidden")
                    + " tray=" + (shell.tray_icon(k_tray_id) != nullptr ? "yes" : "no");
            });
            say(state);
        } else if (line == "quit") {
            (void)app.on_main([&](Shell&) { handle_tray_menu_event(app, "quit"); });
        }
    }
}

}

int main(int argc, char** argv)
{
    static win32::RecordingWebViews views;
    bool no_web_view = false;
    for (int i = 1; i < argc; ++i)
        no_web_view = no_web_view || std::string(argv[i]) == "--no-web-view";
    win32::WebViewMaker maker = views.maker();
    if (no_web_view)
        maker = [](HWND, win32::WebViewSetup, win32::WebViewEvents) { return std::unique_ptr<win32::WebView>(); };
    run_tray_app(argc, argv, answer_the_test, std::move(maker));
}
