// What the app does with its windows, on a backend that records instead of drawing: the seal
// window up at once with the program's name as its headline and its page shown only once
// drawn, one seal window at a time, a seal page that never
// comes up, the countdown's corner, and the pages brought back after their web process ended.

#include "app/desktop/countdown_window.h"
#include "app/desktop/page_recovery.h"
#include "app/desktop/seal_window.h"
#include "app/pages/app_config.h"
#include "tests/app/desktop/recording_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace dorv::app {
namespace {

using wintest::FakeShellBackend;
using wintest::FakeWindow;

bool logged(FakeWindow const& window, std::string_view entry)
{
    return std::find(window.log.begin(), window.log.end(), entry) != window.log.end();
}

bool any_script_holds(FakeWindow const& window, std::string_view text)
{
    auto const holds = [&](std::string const& script) { return script.find(text) != std::string::npos; };
    return std::any_of(window.scripts.begin(), window.scripts.end(), holds)
        || std::any_of(window.call_bodies.begin(), window.call_bodies.end(), holds);
}

class AppWindows : public RecordingShellTest {
protected:
    AppWindows()
    {
        install_page_recovery(shell());
        // No full-screen seal window is kept ready: every seal makes its own.
        keep_seal_window_ready(shell(), false);
    }

    AppHandle app() { return AppHandle(shell()); }
    FakeWindow* native(std::string_view label) { return recorded(label); }

    // The web process behind the window's page ends, and the app hears of it.
    void end_web_process(std::string_view label)
    {
        native(label)->events.web_process_ended();
        backend().run_idle();
    }

    // The window kept ready, its page loaded if `loaded`, taken over as the seal of `program`;
    // null when it was not.
    FakeWindow* seal_in_window_kept_ready(std::string const& program, bool loaded)
    {
        prepare_seal_window(shell());
        FakeWindow* spare = native("seal-spare");
        if (spare == nullptr)
            return nullptr;
        if (loaded)
            spare->load_page_fully();
        if (!seal_app(app(), program, false, false) || native("seal") != spare)
            return nullptr;
        return spare;
    }

    // The seal window's web process ends: the window is made again for `program`, its headline
    // up until its new page has drawn, and then shown with that page.
    void expect_made_again_for(std::string_view program, std::string_view headline)
    {
        native("seal")->log.push_back("before");
        end_web_process("seal");
        FakeWindow* seal = native("seal");
        ASSERT_NE(seal, nullptr);
        ASSERT_FALSE(logged(*seal, "before")) << "not made again";
        EXPECT_NE(seal->loads.at(0).find(program), std::string::npos);
        EXPECT_EQ(seal->headline, headline);
        seal->load_page_fully();
        ASSERT_TRUE(seal->answer_call(true));
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_FALSE(shell().headline_shown("seal"));
    }
};

TEST_F(AppWindows, ANewSealWindowComesUpAtOnceWithItsHeadlineAndShowsItsPageOnceDrawn)
{
    for (bool const card : { true, false }) {
        SCOPED_TRACE(card ? "card" : "full screen");
        ASSERT_TRUE(seal_app(app(), "toy-box.exe", false, card));
        FakeWindow* seal = native("seal");
        ASSERT_NE(seal, nullptr);
        ASSERT_EQ(seal->loads.size(), 1u);
        EXPECT_NE(seal->loads[0].find("toy-box.exe"), std::string::npos) << seal->loads[0];
        EXPECT_NE(seal->loads[0].find(card ? "card=1" : "card=0"), std::string::npos) << seal->loads[0];
        EXPECT_EQ(seal->spec.full_screen, !card);
        EXPECT_EQ(seal->spec.keeps_front, !card);

        // On the screen at once with the program's name, while its page loads and draws
        // beneath.
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_TRUE(shell().headline_shown("seal"));
        EXPECT_EQ(seal->headline, "toy-box.exe is sealed");
        seal->load_page_fully();
        EXPECT_EQ(seal->headline, "toy-box.exe is sealed") << "the page shown before it drew the program";

        ASSERT_TRUE(seal->answer_call(true));
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_FALSE(shell().headline_shown("seal"));
        EXPECT_EQ(seal->headline, "");
        EXPECT_EQ(seal->log.back(), "focus");
        shell().close_window("seal");
        ASSERT_FALSE(shell().has_window("seal"));
    }
}

TEST_F(AppWindows, ASecondSealGoesToTheOpenWindowAndOnlyTheLatestPayloadShowsIt)
{
    ASSERT_TRUE(seal_app(app(), "first.exe", false, true));
    FakeWindow* seal = native("seal");
    seal->load_page_fully();
    // Another seal while the first is still drawing: the window shows once it drew the second.
    ASSERT_TRUE(seal_app(app(), "second.exe", true, true));
    ASSERT_EQ(backend().windows.size(), 1u);
    EXPECT_EQ(seal->headline, "Time's up on second.exe");
    ASSERT_TRUE(seal->answer_call(true)); // the first content drawn: too late to show it
    EXPECT_TRUE(shell().headline_shown("seal"));
    ASSERT_TRUE(seal->answer_call(true));
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_FALSE(shell().headline_shown("seal"));
    EXPECT_TRUE(any_script_holds(*seal, "second.exe"));

    // One open and shown: the content goes to its page, and it comes to the front again.
    seal->log.clear();
    ASSERT_TRUE(seal_app(app(), "third.exe", false, true));
    EXPECT_EQ(backend().windows.size(), 1u);
    EXPECT_TRUE(any_script_holds(*seal, "third.exe"));
    EXPECT_EQ(seal->log.back(), "focus");
}

// Only a page still on its way is stood in for: one kept ready and loaded draws the new
// program unseen and then comes up with it.
TEST_F(AppWindows, TheWindowKeptReadyShowsAHeadlineOnlyWhileItsPageIsStillLoading)
{
    for (bool const loaded : { true, false }) {
        SCOPED_TRACE(loaded ? "kept ready and loaded" : "kept ready, still loading");
        FakeWindow* spare = seal_in_window_kept_ready("ready.exe", loaded);
        ASSERT_NE(spare, nullptr);
        EXPECT_EQ(spare->headline, loaded ? "" : "ready.exe is sealed");
        EXPECT_EQ(logged(*spare, "show unseen"), loaded);
        EXPECT_EQ(shell().visible("seal"), !loaded);
        if (loaded) {
            // Its page answers at once and is given the time it takes to draw: unseen meanwhile.
            ASSERT_TRUE(spare->answer_call(true));
            backend().advance(std::chrono::seconds(3));
            EXPECT_EQ(spare->headline, "");
            EXPECT_FALSE(shell().visible("seal"));
            EXPECT_FALSE(logged(*spare, "end web process"));
        } else {
            spare->load_page_fully();
        }
        ASSERT_TRUE(spare->answer_call(true));
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_EQ(spare->headline, "");
        keep_seal_window_ready(shell(), false);
        shell().close_window("seal");
        backend().run_idle();
        ASSERT_FALSE(shell().has_window("seal"));
    }
}

// The web process of the window kept ready hangs (or is stopped) while its page waits: the seal
// comes up soon with its headline and its way out, and a page that never answers has its web
// process ended and the seal made again in a new window.
TEST_F(AppWindows, TheWindowKeptReadyWhosePageDoesNotAnswerComesUpWithItsHeadline)
{
    for (bool const by_escape : { true, false }) {
        SCOPED_TRACE(by_escape ? "closed by Esc" : "left to its time-out");
        FakeWindow* spare = seal_in_window_kept_ready("hung.exe", true);
        ASSERT_NE(spare, nullptr);
        backend().advance(std::chrono::milliseconds(100));
        EXPECT_FALSE(shell().visible("seal")) << "up unseen while its page may still draw";
        backend().advance(std::chrono::milliseconds(400));
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_EQ(spare->headline, "hung.exe is sealed");
        EXPECT_FALSE(logged(*spare, "end web process")) << "ended before its time";

        if (by_escape) {
            spare->events.escape_pressed();
            spare->events.escape_released();
            backend().run_idle();
            EXPECT_FALSE(shell().has_window("seal"));
            continue;
        }
        backend().advance(std::chrono::seconds(5));
        EXPECT_TRUE(logged(*spare, "end web process"));
        // The calls still waiting fail as the process ends, before the app hears that it did:
        // nothing of the dead page is shown.
        while (spare->answer_call(false)) { }
        EXPECT_TRUE(shell().headline_shown("seal"));
        ASSERT_NO_FATAL_FAILURE(expect_made_again_for("hung.exe", "hung.exe is sealed"));
        keep_seal_window_ready(shell(), false);
        shell().close_window("seal");
        backend().run_idle();
    }
}

// Its page answers but does not draw (its process stopped in between): no window stays up
// unseen, the headline comes up in a while, and the page replaces it once it has drawn.
TEST_F(AppWindows, TheWindowKeptReadyWhosePageAnsweredButDoesNotDrawComesUpWithItsHeadline)
{
    FakeWindow* spare = seal_in_window_kept_ready("slow.exe", true);
    ASSERT_NE(spare, nullptr);
    ASSERT_TRUE(spare->answer_call(true));
    backend().advance(std::chrono::seconds(9));
    EXPECT_FALSE(shell().visible("seal"));
    backend().advance(std::chrono::seconds(1));
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_EQ(spare->headline, "slow.exe is sealed");
    EXPECT_FALSE(logged(*spare, "end web process")) << "it answered";
    ASSERT_TRUE(spare->answer_call(true));
    EXPECT_FALSE(shell().headline_shown("seal"));
    EXPECT_TRUE(shell().visible("seal"));
}

// Its web process hangs: the headline stays up as the seal, with Esc to close it, and once the
// time-out ends that process the window is made again for the same program.
TEST_F(AppWindows, ASealWindowWhosePageNeverComesUpKeepsItsHeadlineUntilAPageReplacesIt)
{
    ASSERT_TRUE(seal_app(app(), "stuck.exe", false, true));
    FakeWindow* stuck = native("seal");
    ASSERT_NE(stuck, nullptr);
    backend().run_timers();
    ASSERT_EQ(native("seal"), stuck) << "the seal went while its page hung";
    EXPECT_EQ(stuck->headline, "stuck.exe is sealed");
    EXPECT_TRUE(logged(*stuck, "end web process"));

    ASSERT_NO_FATAL_FAILURE(expect_made_again_for("stuck.exe", "stuck.exe is sealed"));
    FakeWindow* seal = native("seal");
    // A window that did come up is not touched by its time-out.
    seal->log.clear();
    backend().run_timers();
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_FALSE(logged(*seal, "end web process"));
}

// Esc reaches the window itself while its headline stands in for the page: a program's seal
// closes as its page would close it; the away question, which its page lets go only by its
// answer, stays.
TEST_F(AppWindows, EscOnTheHeadlineClosesAProgramsSealButNotTheAwayQuestion)
{
    ASSERT_TRUE(away_question(app()));
    ASSERT_TRUE(shell().headline_shown("seal"));
    native("seal")->events.escape_pressed();
    native("seal")->events.escape_released();
    backend().run_idle();
    EXPECT_TRUE(shell().has_window("seal"));
    shell().close_window("seal");
    backend().run_idle();

    // It closes once the key is let go, not while it is down.
    ASSERT_TRUE(seal_app(app(), "esc.exe", false, false));
    ASSERT_TRUE(shell().headline_shown("seal"));
    native("seal")->events.escape_pressed();
    backend().run_idle();
    EXPECT_TRUE(shell().has_window("seal"));
    native("seal")->events.escape_released();
    backend().run_idle();
    EXPECT_FALSE(shell().has_window("seal"));

    // Once the page shows, Esc is the page's.
    ASSERT_TRUE(seal_app(app(), "page.exe", false, false));
    FakeWindow* seal = native("seal");
    seal->load_page_fully();
    ASSERT_TRUE(seal->answer_call(true));
    seal->events.escape_pressed();
    seal->events.escape_released();
    backend().run_idle();
    EXPECT_TRUE(shell().has_window("seal"));
    shell().close_window("seal");
    backend().run_idle();

    // Pressed on the headline and let go once the page has come: the user's Esc still closes it.
    ASSERT_TRUE(seal_app(app(), "late.exe", false, false));
    seal = native("seal");
    seal->events.escape_pressed();
    seal->load_page_fully();
    ASSERT_TRUE(seal->answer_call(true));
    ASSERT_FALSE(shell().headline_shown("seal"));
    seal->events.escape_released();
    backend().run_idle();
    EXPECT_FALSE(shell().has_window("seal"));
}

TEST_F(AppWindows, TheCountdownOpensUnfocusedInItsCornerMovesOnlyWhenTheCornerChangesAndCloses)
{
    show_timer(app(), true, "topLeft", false);
    FakeWindow* timer = native("timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->spec.always_on_top);
    EXPECT_TRUE(timer->spec.transparent);
    EXPECT_EQ(timer->log, (std::vector<std::string> { "show unfocused" }));
    ASSERT_EQ(timer->moved_to.size(), 1u);
    PhysicalPoint const top_left = timer->moved_to[0];

    // The user may have dragged it: the same corner leaves it where it is.
    show_timer(app(), true, "topLeft", false);
    EXPECT_EQ(timer->moved_to.size(), 1u);
    show_timer(app(), true, "bottomRight", true);
    ASSERT_EQ(timer->moved_to.size(), 2u);
    EXPECT_GT(timer->moved_to[1].x, top_left.x);
    EXPECT_GT(timer->moved_to[1].y, top_left.y);
    EXPECT_EQ(backend().windows.size(), 1u);

    show_timer(app(), false, "bottomRight", false);
    EXPECT_FALSE(shell().has_window("timer"));
    show_timer(app(), false, "bottomRight", false); // nothing to close
    EXPECT_TRUE(backend().windows.empty());
}

TEST_F(AppWindows, LostPagesComeBackAsTheirWindowNeedsThem)
{
    // The main window and the countdown load their page again in place.
    ASSERT_TRUE(shell().create_window(k_main_window, k_main_window.page));
    shell().show_window("main");
    show_timer(app(), true, "topLeft", false);
    for (std::string_view const label : { "main", "timer" }) {
        SCOPED_TRACE(label);
        FakeWindow* window = native(label);
        window->load_page_fully();
        end_web_process(label);
        ASSERT_EQ(native(label), window);
        ASSERT_EQ(window->loads.size(), 2u);
        EXPECT_EQ(window->loads[1], window->loads[0]);
        // Dying again before it loaded: left to its next use.
        end_web_process(label);
        EXPECT_EQ(window->loads.size(), 2u);
    }

    // A seal window is made anew with the content it showed, and shown once drawn.
    ASSERT_TRUE(seal_app(app(), "lost.exe", true, true));
    FakeWindow* seal = native("seal");
    seal->load_page_fully();
    ASSERT_TRUE(seal->answer_call(true));
    ASSERT_TRUE(shell().visible("seal"));
    std::string const address = seal->loads.at(0);
    end_web_process("seal");
    FakeWindow* again = native("seal");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->loads.at(0), address);
    EXPECT_EQ(again->headline, "Time's up on lost.exe");
    again->load_page_fully();
    ASSERT_TRUE(again->answer_call(true));
    EXPECT_TRUE(shell().visible("seal"));
    EXPECT_FALSE(shell().headline_shown("seal"));

    // A seal page that dies before it loaded (its web process killed as it started) is made
    // again too; one that keeps dying leaves its headline up as the seal.
    ASSERT_TRUE(shell().has_window("seal"));
    shell().close_window("seal");
    ASSERT_TRUE(seal_app(app(), "dies-early.exe", false, true));
    for (int death = 1; death <= 3; ++death) {
        native("seal")->log.push_back("before");
        end_web_process("seal");
        ASSERT_NE(native("seal"), nullptr) << "death " << death;
        EXPECT_FALSE(logged(*native("seal"), "before")) << "death " << death << ": not made again";
        EXPECT_EQ(native("seal")->headline, "dies-early.exe is sealed");
    }
    native("seal")->log.push_back("before");
    end_web_process("seal");
    ASSERT_NE(native("seal"), nullptr);
    EXPECT_TRUE(logged(*native("seal"), "before"));
    EXPECT_TRUE(shell().headline_shown("seal"));
    EXPECT_TRUE(shell().visible("seal"));
}

// What keeps the seal across a start of the app hears what the seal window is up for, and
// that it went.
TEST_F(AppWindows, TheSealUpIsToldAsItIsAskedForAndOnceItHasGone)
{
    std::vector<std::string> heard;
    watch_seal_shown(shell(), [&](std::optional<SealShown> const& shown) {
        heard.push_back(shown ? seal_payload_json(shown->payload) + (shown->card ? " card" : " full") : "gone");
    });
    ASSERT_TRUE(seal_app(app(), "told.exe", true, true));
    ASSERT_TRUE(away_question(app()));
    EXPECT_EQ(heard, (std::vector<std::string> { R"({"app":"told.exe","ended":true} card)", R"({"away":true} card)" }));
    shell().close_window("seal");
    backend().run_idle();
    EXPECT_EQ(heard.back(), "gone");
}

}
}
