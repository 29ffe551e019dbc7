// The window shell's own rules, on a backend that records instead of drawing: scripts that wait
// for their page, answers that belong to an earlier page, lost pages, the window that keeps the
// front, windows put up unseen, renaming, closing, and who may use the bridge.

#include "app/pages/app_config.h"
#include "app/pages/bridge.h"
#include "tests/app/desktop/recording_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dorv::app {
namespace {

using wintest::FakeShellBackend;
using wintest::FakeWindow;

WindowSpec spec_of(std::string_view label)
{
    WindowSpec spec = k_main_window;
    spec.label = label;
    spec.load_when_shown = false;
    return spec;
}

class ShellCore : public RecordingShellTest {
protected:
    FakeWindow& native(std::string_view label) { return *recorded(label); }

    FakeWindow& make(WindowSpec const& spec)
    {
        EXPECT_TRUE(shell().create_window(spec, "index.html"));
        return native(spec.label);
    }
};

TEST_F(ShellCore, ScriptsWaitForTheirPageAndRunInTheOrderGiven)
{
    FakeWindow& window = make(spec_of("main"));
    ASSERT_EQ(window.loads, std::vector<std::string> { "dorv://app/index.html" });
    std::vector<bool> answers;
    shell().evaluate_script_when_ready("main", "first();");
    shell().call_when_ready("main", "return second();", [&](bool yes) { answers.push_back(yes); });
    shell().evaluate_script_when_ready("main", "third();");
    EXPECT_TRUE(window.scripts.empty());
    EXPECT_FALSE(shell().page_ready("main"));

    window.load_page_fully();
    EXPECT_TRUE(shell().page_ready("main"));
    EXPECT_EQ(window.scripts, (std::vector<std::string> { "first();", "third();" }));
    ASSERT_EQ(window.call_bodies.back(), "return second();");
    ASSERT_TRUE(window.answer_call(true));
    EXPECT_EQ(answers, std::vector<bool> { true });

    // Once ready, a script runs at once.
    shell().evaluate_script_when_ready("main", "fourth();");
    EXPECT_EQ(window.scripts.back(), "fourth();");
}

// An answer that comes from the page of an earlier load, or after the window or its page went,
// is nobody's: the page that is there now has not answered anything.
TEST_F(ShellCore, AnAnswerOfAnEarlierPageIsDropped)
{
    struct Case {
        char const* what;
        std::function<void(Shell&, FakeWindow&)> between;
        bool heard;
    } const cases[] = {
        { "another load started", [](Shell&, FakeWindow& w) { w.events.load_started(); }, false },
        { "the web process ended", [](Shell&, FakeWindow& w) { w.events.web_process_ended(); }, false },
        { "the window closed", [](Shell& s, FakeWindow&) { s.close_window("main"); }, false },
        { "the window was renamed, its page kept", [](Shell& s, FakeWindow&) { s.rename_window("main", "other", "seal.html"); },
            true },
        { "the window was renamed, then loaded again", [](Shell& s, FakeWindow& w) {
             s.rename_window("main", "other", "seal.html");
             w.events.load_started();
         },
            false },
    };
    for (Case const& c : cases) {
        FakeWindow& window = make(spec_of("main"));
        window.load_page_fully();
        bool called = false;
        shell().call_when_ready("main", "return true;", [&](bool) { called = true; });
        // The backend may hold an answer past the page and the window, as a web view can.
        std::function<void(bool)> answer = window.take_call();
        ASSERT_TRUE(answer) << c.what;
        c.between(shell(), window);
        answer(true);
        EXPECT_EQ(called, c.heard) << c.what;
        shell().close_window("main");
        shell().close_window("other");
    }

    // The readiness check of a load that another load overtook does not make the page ready.
    FakeWindow& window = make(spec_of("main"));
    window.events.load_started();
    window.events.load_finished();
    window.events.load_started();
    ASSERT_TRUE(window.answer_call(true));
    EXPECT_FALSE(shell().page_ready("main"));
    shell().evaluate_script_when_ready("main", "waits();");
    EXPECT_TRUE(window.scripts.empty());
    window.events.load_finished();
    ASSERT_TRUE(window.answer_call(false)); // a failed check still ends the wait
    EXPECT_TRUE(shell().page_ready("main"));
    EXPECT_EQ(window.scripts, std::vector<std::string> { "waits();" });
}

// A lost page is told once the loop is idle, with whether it had loaded; without a handler the
// shell loads a page that had loaded again, and leaves one that never did.
TEST_F(ShellCore, ALostPageIsToldOnceIdleAndReloadedOnlyIfItHadLoaded)
{
    struct Case {
        bool had_loaded;
        bool handler;
        std::size_t loads_after;
    } const cases[] = {
        { true, false, 2 },
        { false, false, 1 },
        { true, true, 1 },
        { false, true, 1 },
    };
    for (Case const& c : cases) {
        std::vector<std::pair<std::string, bool>> told;
        if (c.handler)
            shell().set_page_lost_handler([&](std::string const& label, bool was_ready) { told.emplace_back(label, was_ready); });
        else
            shell().set_page_lost_handler({});
        FakeWindow& window = make(spec_of("main"));
        if (c.had_loaded)
            window.load_page_fully();
        // Runs at once on a loaded page; waits, and goes with the page, on one still loading.
        shell().evaluate_script_when_ready("main", "dropped();");
        std::size_t const ran = window.scripts.size();
        window.events.web_process_ended();
        EXPECT_TRUE(shell().page_lost("main"));
        EXPECT_FALSE(shell().page_ready("main"));
        EXPECT_TRUE(told.empty()) << "told before the loop was idle";
        backend().run_idle();
        std::size_t const handler_calls = c.handler ? 1 : 0;
        ASSERT_EQ(told.size(), handler_calls);
        if (c.handler) {
            EXPECT_EQ(told.front(), std::make_pair(std::string("main"), c.had_loaded));
        }
        EXPECT_EQ(window.loads.size(), c.loads_after) << c.had_loaded << c.handler;
        window.load_page_fully();
        EXPECT_EQ(window.scripts.size(), ran) << "a script for the lost page ran on the next";
        shell().close_window("main");
    }

    // A page loaded again before the loop is idle is not lost any more: nobody is told.
    bool told = false;
    shell().set_page_lost_handler([&](std::string const&, bool) { told = true; });
    FakeWindow& window = make(spec_of("main"));
    window.events.web_process_ended();
    shell().reload_page("main");
    EXPECT_FALSE(shell().page_lost("main"));
    backend().run_idle();
    EXPECT_FALSE(told);
}

// The full-screen seal keeps the front: when another window is shown or takes the focus, it is
// focused again once the loop is idle; not while it is unseen or hidden, and not for itself.
TEST_F(ShellCore, TheWindowThatKeepsTheFrontTakesItBack)
{
    WindowSpec front = spec_of("seal");
    front.keeps_front = true;
    struct Case {
        char const* what;
        std::function<void(Shell&)> set_up;
        bool other_activates;
        bool refocused;
    } const cases[] = {
        { "shown", [](Shell& s) { s.show_window("seal"); }, true, true },
        { "unseen", [](Shell& s) { s.show_window_unseen("seal"); }, true, false },
        { "hidden", [](Shell&) { }, true, false },
        { "itself activated", [](Shell& s) { s.show_window("seal"); }, false, false },
        { "closed before idle", [](Shell& s) { s.show_window("seal"); }, true, false },
    };
    for (Case const& c : cases) {
        FakeWindow& seal = make(front);
        FakeWindow& main = make(spec_of("main"));
        c.set_up(shell());
        seal.log.clear();
        if (c.other_activates)
            main.events.activated();
        else
            seal.events.activated();
        if (std::string_view(c.what) == "closed before idle")
            shell().close_window("seal");
        backend().run_idle();
        if (shell().has_window("seal")) {
            EXPECT_EQ(seal.log, c.refocused ? std::vector<std::string> { "focus" } : std::vector<std::string> {}) << c.what;
        }
        shell().close_window("seal");
        shell().close_window("main");
    }
}

TEST_F(ShellCore, AWindowPutUpUnseenIsRevealedBeforeItIsShown)
{
    FakeWindow& window = make(spec_of("seal"));
    shell().show_window_unseen("seal");
    EXPECT_TRUE(window.shown);
    EXPECT_FALSE(shell().visible("seal"));
    shell().show_window_unseen("seal"); // already up: nothing
    shell().show_window("seal");
    EXPECT_TRUE(shell().visible("seal"));
    shell().show_window("seal"); // revealed once only
    EXPECT_EQ(window.log, (std::vector<std::string> { "show unseen", "reveal", "show focused", "show focused" }));

    struct Case {
        char const* what;
        std::function<void(Shell&)> bring;
        char const* shows;
    } const cases[] = {
        { "focus", [](Shell& s) { s.focus_window("timer"); }, "focus" },
        { "unfocused", [](Shell& s) { s.show_window_unfocused("timer"); }, "show unfocused" },
    };
    for (Case const& c : cases) {
        FakeWindow& other = make(spec_of("timer"));
        shell().show_window_unseen("timer");
        c.bring(shell());
        EXPECT_EQ(other.log, (std::vector<std::string> { "show unseen", "reveal", c.shows })) << c.what;
        EXPECT_TRUE(shell().visible("timer")) << c.what;
        shell().close_window("timer");
    }
}

// A headline stands in for a page still on its way, in sight at once (also from unseen); the
// next showing puts the page in its place. A window already showing its page gets none.
TEST_F(ShellCore, AHeadlineStandsInForThePageUntilTheWindowIsShown)
{
    FakeWindow& window = make(spec_of("seal"));
    shell().show_window_unseen("seal");
    shell().show_headline("seal", "toy.exe is sealed");
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_TRUE(shell().headline_shown("seal"));
    shell().show_headline("seal", "Time's up on toy.exe"); // the latest words
    EXPECT_EQ(window.headline, "Time's up on toy.exe");
    shell().focus_window("seal");
    EXPECT_FALSE(shell().headline_shown("seal"));
    EXPECT_EQ(window.log, (std::vector<std::string> { "show unseen", "headline", "reveal", "show focused", "headline",
                              "show focused", "headline gone", "focus" }));

    window.log.clear();
    shell().show_headline("seal", "other.exe is sealed");
    EXPECT_FALSE(shell().headline_shown("seal")) << "over a page already shown";
    EXPECT_TRUE(window.log.empty());
}

// A window the user may never open costs no page until it first goes on the screen, in any way.
TEST_F(ShellCore, APageLoadedWhenShownWaitsForTheFirstShowing)
{
    WindowSpec later = spec_of("main");
    later.load_when_shown = true;
    FakeWindow& window = make(later);
    EXPECT_TRUE(window.loads.empty());
    shell().show_window_unseen("main");
    EXPECT_EQ(window.loads.size(), 1u);
    shell().hide_window("main");
    shell().show_window("main");
    EXPECT_EQ(window.loads.size(), 1u) << "shown again, the page was loaded again";

    struct Case {
        bool focus_on_show;
        char const* shows;
    } const cases[] = { { true, "focus" }, { false, "show unfocused" } };
    for (Case const& c : cases) {
        WindowSpec at_start = later;
        at_start.label = "timer";
        at_start.visible_at_start = true;
        at_start.focus_on_show = c.focus_on_show;
        FakeWindow& shown = make(at_start);
        EXPECT_EQ(shown.loads.size(), 1u);
        EXPECT_EQ(shown.log, std::vector<std::string> { c.shows });
        shell().close_window("timer");
    }
}

// The main window opened from a hidden start: up unseen while its page loads and its first asks
// are answered, shown (as the last request asked) only once the page has painted what they
// drew; never an empty frame, nor its title bar alone. Shown again later, at once.
TEST_F(ShellCore, AWindowWhosePageLoadsWhenShownComesIntoSightOnceItsPageHasDrawn)
{
    WindowSpec later = spec_of("main");
    later.load_when_shown = true;
    FakeWindow& window = make(later);
    shell().show_window("main");
    shell().focus_window("main");
    EXPECT_EQ(window.log, std::vector<std::string> { "show unseen" });
    EXPECT_EQ(window.loads.size(), 1u);
    EXPECT_FALSE(shell().visible("main"));

    // The page asks the guard while it loads; the answer comes from a worker thread.
    std::string const ask = window.token() + R"({"kind":"invoke","command":"guard","args":{"request":{"type":"status"}}})";
    std::string error;
    window.post_message(ask, "dorv://app/index.html", error);
    window.load_page_fully();
    EXPECT_TRUE(window.call_bodies.size() == 1u) << "painting asked for before the answer";
    for (int i = 0; i < 2000 && error == "(no answer)"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(error, "guard-not-running");
    EXPECT_EQ(backend().run_posted(), 1);
    EXPECT_FALSE(shell().visible("main")) << "shown before the page painted";
    ASSERT_TRUE(window.answer_call(true));
    EXPECT_EQ(window.log, (std::vector<std::string> { "show unseen", "reveal", "focus" }));
    EXPECT_TRUE(shell().visible("main"));

    window.log.clear();
    shell().hide_window("main");
    shell().show_window_unfocused("main");
    EXPECT_EQ(window.log, (std::vector<std::string> { "hide", "show unfocused" }));

    // A page that never comes up: the window shows after a few seconds all the same.
    FakeWindow& stuck = make([&] {
        WindowSpec spec = later;
        spec.label = "timer";
        return spec;
    }());
    shell().show_window_unfocused("timer");
    EXPECT_FALSE(shell().visible("timer"));
    backend().run_timers();
    EXPECT_EQ(stuck.log, (std::vector<std::string> { "show unseen", "reveal", "show unfocused" }));
}

TEST_F(ShellCore, ARenamedWindowKeepsItsPageAndWhatWaitsForItsGoing)
{
    FakeWindow& spare = make(spec_of("seal-spare"));
    make(spec_of("timer"));
    spare.load_page_fully();
    int gone = 0;
    shell().set_gone_handler("seal-spare", [&] { ++gone; });

    EXPECT_FALSE(shell().rename_window("seal-spare", "timer", "seal.html")) << "took a label in use";
    EXPECT_FALSE(shell().rename_window("nothing", "seal", "seal.html"));
    ASSERT_TRUE(shell().rename_window("seal-spare", "seal", "seal.html?app=Steam"));
    EXPECT_FALSE(shell().has_window("seal-spare"));
    EXPECT_EQ(shell().native_window("seal"), &spare);
    EXPECT_TRUE(shell().page_ready("seal"));
    EXPECT_EQ(shell().page_address("seal"), "dorv://app/seal.html?app=Steam");
    EXPECT_EQ(spare.loads.size(), 1u) << "renaming loaded the page again";

    shell().close_window("seal");
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(gone, 0) << "told before the loop was idle";
    backend().run_idle();
    EXPECT_EQ(gone, 1);
}

TEST_F(ShellCore, TheCloseHandlerDecidesWhetherAWindowGoes)
{
    std::vector<std::string> asked;
    shell().set_close_handler([&](std::string const& label) {
        asked.push_back(label);
        return label == "main";
    });
    make(spec_of("main"));
    make(spec_of("seal"));
    shell().close_window("main");
    shell().window_op("main", WindowOp::Close);
    EXPECT_TRUE(shell().has_window("main"));
    native("seal").request_close();
    EXPECT_FALSE(shell().has_window("seal"));
    EXPECT_EQ(asked, (std::vector<std::string> { "main", "main", "seal" }));

    // A window of a label that is made again replaces the one there; one the system cannot
    // make leaves no window.
    native("main").log.push_back("the first");
    make(spec_of("main"));
    EXPECT_TRUE(native("main").log.empty());
    EXPECT_EQ(backend().windows.size(), 1u);
    backend().refuse_windows = true;
    EXPECT_FALSE(shell().create_window(spec_of("timer"), "timer.html"));
    EXPECT_FALSE(shell().has_window("timer"));
}

// Only the bridge's own messages (they carry its token), from a page of the app's origin, in
// one of the bridge windows, reach the app; every other message is refused.
TEST_F(ShellCore, OnlyTheBridgeOfAnAppPageInABridgeWindowIsHeard)
{
    make(spec_of("main"));
    make(spec_of("seal-spare"));
    std::string const token = native("main").token();
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(native("seal-spare").token(), token);
    std::string const minimize = R"({"kind":"window","op":"minimize"})";
    struct Case {
        char const* label;
        std::string text;
        char const* address;
        bool heard;
    } const cases[] = {
        { "main", token + minimize, "dorv://app/index.html", true },
        { "main", token + minimize, "dorv://app", true },
        { "main", minimize, "dorv://app/index.html", false },
        { "main", token.substr(1) + minimize, "dorv://app/index.html", false },
        { "main", token + minimize, "https://example.org/", false },
        { "main", token + minimize, "dorv://application/index.html", false },
        { "main", token + minimize, "", false },
        { "seal-spare", token + minimize, "dorv://app/seal.html", false },
    };
    for (Case const& c : cases) {
        FakeWindow& window = native(c.label);
        window.log.clear();
        std::string error;
        window.post_message(c.text, c.address, error);
        if (c.heard) {
            EXPECT_EQ(error, "") << c.text << " from " << c.address;
            EXPECT_EQ(window.log, std::vector<std::string> { "minimize" });
        } else {
            EXPECT_EQ(error, k_bridge_refused) << c.text << " from " << c.address << " in " << c.label;
            EXPECT_TRUE(window.log.empty());
        }
    }
}

// What a page may ask for its own window, within what its spec allows.
TEST_F(ShellCore, APageAsksForItsWindowOnlyWhatItsSpecAllows)
{
    struct Case {
        WindowOp op;
        std::function<void(WindowSpec&)> forbid;
        char const* done;
    } const cases[] = {
        { WindowOp::Minimize, [](WindowSpec& s) { s.minimizable = false; }, "minimize" },
        { WindowOp::ToggleMaximize, [](WindowSpec& s) { s.maximizable = false; }, "maximize" },
        { WindowOp::ToggleMaximize, [](WindowSpec& s) { s.resizable = false; }, "maximize" },
    };
    for (Case const& c : cases) {
        WindowSpec allowed = spec_of("main");
        allowed.resizable = allowed.maximizable = allowed.minimizable = true;
        make(allowed);
        shell().window_op("main", c.op);
        EXPECT_EQ(native("main").log, std::vector<std::string> { c.done });
        WindowSpec forbidden = allowed;
        c.forbid(forbidden);
        make(forbidden);
        shell().window_op("main", c.op);
        EXPECT_TRUE(native("main").log.empty()) << c.done;
    }
    WindowSpec fixed = spec_of("main");
    fixed.closable = false;
    make(fixed);
    shell().window_op("main", WindowOp::Close);
    EXPECT_TRUE(shell().has_window("main"));
}

TEST_F(ShellCore, WorkFromAnotherThreadRunsOnTheMainThreadAndWaitsForIt)
{
    std::atomic<bool> finished { false };
    std::thread::id ran_on;
    bool taken = false;
    std::thread other([&] {
        taken = AppHandle(shell()).on_main([&](Shell&) { ran_on = std::this_thread::get_id(); });
        finished = true;
    });
    int ran = 0;
    while (!finished) {
        ran += backend().run_posted();
        std::this_thread::yield();
    }
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // On the main thread it runs at once.
    bool at_once = false;
    EXPECT_TRUE(AppHandle(shell()).on_main([&](Shell&) { at_once = true; }));
    EXPECT_TRUE(at_once);
    EXPECT_EQ(backend().run_posted(), 0);
}

TEST_F(ShellCore, WorkTheLoopRefusesOrLetsGoEndsTheWaitWithAFailure)
{
    // Refused at once, as by a loop that is gone: the thread does not wait at all.
    backend().refuse_posts = true;
    bool ran = false;
    std::thread refused([&] { EXPECT_FALSE(AppHandle(shell()).on_main([&](Shell&) { ran = true; })); });
    refused.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(backend().run_posted(), 0);
    backend().refuse_posts = false;

    // Taken, then let go unrun, as by a loop that ends first: the wait ends then.
    std::atomic<bool> finished { false };
    bool answered = true;
    std::thread dropped([&] {
        answered = AppHandle(shell()).on_main([&](Shell&) { ran = true; });
        finished = true;
    });
    while (backend().drop_posted() == 0)
        std::this_thread::yield();
    dropped.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
}

}
}

namespace dorv::app {
namespace {

// A page's ask answered on a worker thread after the shell went (the app ending while the guard
// was slow to answer): the answer tells the page, and the shell's first-draw count, gone with
// the shell, is not reached through it.
TEST(ShellGoing, AnAnswerThatComesAfterTheShellWentReachesNoShell)
{
    AppContext context;
    BridgeAnswer held;
    Shell::PageBridge bridge { "", [&held](Shell&, BridgeCaller const&, std::string_view, BridgeAnswer answer) { held = std::move(answer); } };
    auto backend = std::make_unique<FakeShellBackend>();
    auto shell = std::make_unique<Shell>(context, std::move(bridge), std::move(backend));
    WindowSpec later = spec_of("main");
    later.load_when_shown = true;
    ASSERT_TRUE(shell->create_window(later, "index.html"));
    shell->show_window("main");
    auto* window = static_cast<FakeWindow*>(shell->native_window("main"));
    std::string error;
    window->post_message(window->token() + "ask", "dorv://app/index.html", error);
    ASSERT_TRUE(held);
    // Gone with the shell: under the address sanitizer, a use of either fails the test.
    shell.reset();

    std::atomic<bool> answered { false };
    std::thread worker([&] {
        held(Result<json::Value>(json::Value()));
        answered = true;
    });
    worker.join();
    EXPECT_TRUE(answered);
}

}
}
