#pragma once

// The web view inside a window of the Windows shell, as the shell's backend uses it. The real
// one is the system's web view control; the tests give a recording stand-in in its place (it
// can't be had here). Made, used and destroyed on the main thread; it reports its
// events there too.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace dorv::app::win32 {

// What a web view tells the backend.
struct WebViewEvents {
    // A load began: asked by `navigate`, or the page navigating itself.
    std::function<void()> load_started;
    // That load ended: the document is loaded.
    std::function<void()> load_finished;
    // The process behind the page ended (crashed or killed): the page is gone until the next
    // navigation.
    std::function<void()> process_ended;
    // The page bridge posted `text` while the page at `page_address` was shown. `reply` takes
    // the reply text back to the page's promise; it may be called from any thread, once.
    std::function<void(std::string text, std::string page_address, std::function<void(std::string reply)> reply)> message;
};

// What a new web view is given besides its host window and its events.
struct WebViewSetup {
    // The window's label, for the stand-in's records; the real view has no use for it.
    std::string label;
    // A JavaScript function of one argument, `send`, run at document start in the top frame of
    // every page, handed the function that posts a message text to the native side.
    std::string bridge;
    // Carries work to the main thread, from any thread; work posted after the backend went
    // never runs.
    std::function<void(std::function<void()>)> post_to_main;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Loads the address (always on the app's origin).
    virtual void navigate(std::string const& address) = 0;
    // Runs a script in the current page; its result is not read.
    virtual void evaluate_script(std::string const& script) = 0;
    // Runs `body` as the body of an async function in the current page; `done` hears on the
    // main thread, once, whether it answered true (false when it failed or the page went).
    virtual void call_async(std::string const& body, std::function<void(bool answered_true)> done) = 0;
    // The host window's client area changed: the view fills it.
    virtual void fill(RECT client) = 0;
    // The keyboard goes to the page.
    virtual void focus() = 0;
};

// Makes the web view of one window; none when it can't be made.
using WebViewMaker = std::function<std::unique_ptr<WebView>(HWND host, WebViewSetup setup, WebViewEvents events)>;

}
