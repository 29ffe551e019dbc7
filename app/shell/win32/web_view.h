#pragma once

// The web view inside a window of the Windows shell, as the shell uses it. The real one is the
// system's web view control; a recording stand-in (recording_web_view.h) takes its place where
// that can't be had. Made, used and destroyed on the main thread; it calls its events there too.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dorv::app::win32 {

// Where a bridge message came from, as the web view knows it (never as the page claims it).
struct PageOrigin {
    std::string address; // the address of the page that posted it
    bool top_frame { true };
};

// What a web view tells the shell.
struct WebViewEvents {
    // The page of the latest navigation has loaded and run its scripts.
    std::function<void()> page_ready;
    // The process behind the page ended (crashed or killed): the page is gone until the next
    // navigation.
    std::function<void()> process_ended;
    // The page bridge posted `text`; the shell answers each message exactly once with the
    // reply text, which goes back to the page's promise.
    std::function<void(std::string text, PageOrigin origin, std::function<void(std::string reply)> reply)> message;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Loads the address; the page is not ready until `page_ready` says so.
    virtual void navigate(std::string const& address) = 0;
    // Runs a script in the current page; its result is not read.
    virtual void evaluate_script(std::string const& script) = 0;
    // Runs `body` as the body of an async function in the current page; `done` hears whether
    // it answered true (false also when it failed or the page went).
    virtual void call_async(std::string const& body, std::function<void(bool answered_true)> done) = 0;
    // The host window's client area changed: the view fills it.
    virtual void fill(RECT client) = 0;
    // The keyboard goes to the page.
    virtual void focus() = 0;
};

// Makes the web view of one window: `host` is the window, `label` its name in the shell.
using WebViewMaker = std::function<std::unique_ptr<WebView>(HWND host, std::string_view label, WebViewEvents events)>;

}
