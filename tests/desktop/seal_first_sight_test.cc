// The seal window's page comes into sight only once it has drawn what it was opened for: the
// program's name (or the away question), never the bare "Sealed" screen, an earlier program or
// a blank full screen while a web process starts. A window whose page is still on its way comes
// up at once with that name drawn as its headline meanwhile. The page needs the guard's status
// to draw; the fake guard holds that answer until the test has looked at the screen.

#include "app/pages/app_config.h"
#include "app/desktop/seal_window.h"
#include "app/pages/headline_text.h"
#include "core/text/grapheme.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// After gtest: X11's macros clash with its names.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::run_page_js;
using wintest::shared_shell;
using wintest::spin_until;

std::string const k_pid = std::to_string(::getpid());

class SealFirstSight : public wintest::GuardedSuite<> {
protected:
    void TearDown() override
    {
        s_guard->hold_status(false);
        shell().close_window("seal");
        spin_until([] { return gtk_window_of(shared_shell(), "seal") == nullptr; });
        s_guard->set_status_reply(wintest::FakeGuard::k_resting_status);
    }

    static Shell& shell() { return shared_shell(); }

    static std::string title() { return run_page_js(web_view_of(shell(), "seal"), "return document.getElementById('title').textContent;"); }

    static std::size_t status_requests()
    {
        std::size_t count = 0;
        for (std::string const& line : s_guard->lines())
            count += line.find(R"("type":"status")") != std::string::npos ? 1 : 0;
        return count;
    }

    // Whether the screen shows anything of the seal window: Xvfb's bare root is black, and the
    // window's own background (even before its page paints) is not.
    static bool in_sight()
    {
        auto const where = wintest::x_geometry(gtk_window_of(shell(), "seal"));
        if (!where || !where->viewable)
            return false;
        Display* display = gdk_x11_get_default_xdisplay();
        XImage* image = XGetImage(display, DefaultRootWindow(display), where->x + where->width / 2 - 8,
            where->y + where->height / 2 - 8, 16, 16, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        bool seen = false;
        for (int y = 0; y < 16 && !seen; ++y) {
            for (int x = 0; x < 16 && !seen; ++x)
                seen = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
        }
        XDestroyImage(image);
        return seen;
    }

    // Whether the seal window shows words: light pixels on its dark background.
    static bool shows_words() { return wintest::shows_words(gtk_window_of(shell(), "seal")); }

    // As expect_first_sight, for a new window whose page is still on its way: it comes into sight
    // at once with `expected` drawn as its headline, and its page replaces that only once the
    // guard's answer let it draw `expected` too.
    static void expect_headline_first(std::function<void(AppHandle const&)> const& open, std::string const& expected)
    {
        s_guard->hold_status(true);
        std::size_t const asked = status_requests();
        wintest::run_beside_loop([&] { open(AppHandle(shell())); });
        ASSERT_NE(gtk_window_of(shell(), "seal"), nullptr);
        EXPECT_TRUE(shell().visible("seal"));
        EXPECT_EQ(headline_of(shell(), "seal"), expected);
        EXPECT_TRUE(spin_until(shows_words, 30s)) << "the headline was not drawn";
        ASSERT_TRUE(spin_until([&] { return status_requests() > asked; }, 120s)) << "the page never asked the guard";
        EXPECT_TRUE(shell().headline_shown("seal")) << "the page shown before it could draw " << expected;

        s_guard->hold_status(false);
        ASSERT_TRUE(spin_until([] { return !shell().headline_shown("seal"); }, 60s)) << expected << " never came into sight";
        EXPECT_EQ(title(), expected);
        EXPECT_TRUE(spin_until(shows_words, 30s));
    }

    // Opens a seal as the poller does while the guard holds its status answer; the window must
    // stay out of sight until the answer lets the page draw, and then show `expected`.
    static void expect_first_sight(std::function<void(AppHandle const&)> const& open, std::string const& expected)
    {
        s_guard->hold_status(true);
        std::size_t const asked = status_requests();
        wintest::run_beside_loop([&] { open(AppHandle(shell())); });
        ASSERT_NE(gtk_window_of(shell(), "seal"), nullptr);
        ASSERT_TRUE(spin_until([&] { return status_requests() > asked; }, 120s)) << "the page never asked the guard";
        EXPECT_FALSE(shell().visible("seal")) << "shown before its page could draw " << expected;
        EXPECT_FALSE(in_sight()) << "on screen before its page could draw " << expected;

        s_guard->hold_status(false);
        ASSERT_TRUE(spin_until([] { return shell().visible("seal"); }, 60s)) << expected << " never came into sight";
        EXPECT_EQ(title(), expected);
        EXPECT_TRUE(spin_until(in_sight, 30s));
    }
};

// As at login: no page loaded yet, so the seal window starts a web process and loads its page
// while the user reads the program's name, not a black full screen.
TEST_F(SealFirstSight, AtLoginTheFullScreenShowsTheNameUntilItsPageHasDrawn)
{
    ASSERT_EQ(wintest::web_processes(), 0) << "this test runs first, before any page of this program";
    ASSERT_TRUE(shell().create_window(k_main_window, k_main_window.page)); // its page loaded when it first shows
    std::string const name = "Login Game " + k_pid;
    expect_headline_first([&](AppHandle const& app) { seal_app(app, name, false, false); }, name + " is sealed");
}

TEST_F(SealFirstSight, TheCardShowsTheNameUntilItsPageHasDrawn)
{
    std::string const name = "Card Game " + k_pid;
    expect_headline_first([&](AppHandle const& app) { seal_app(app, name, true, true); }, "Time's up on " + name);
}

// The toolkit draws a window only once its loop comes round, which can be a second after the
// window was mapped while the app is busy (starting a web process): the headline is on the
// screen from the moment the window is, the loop not run at all meanwhile.
TEST_F(SealFirstSight, TheHeadlineIsOnTheScreenAsSoonAsTheWindowIs)
{
    s_guard->hold_status(true);
    std::string const name = "Mapped Game " + k_pid;
    // On the main thread: the window is made and mapped in this call, and nothing drawn since.
    ASSERT_TRUE(seal_app(AppHandle(shell()), name, false, false));
    GtkWindow* window = gtk_window_of(shell(), "seal");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(shell().headline_shown("seal"));
    gdk_display_flush(gdk_display_get_default());
    auto const end = std::chrono::steady_clock::now() + 30s;
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < end) {
        auto const where = wintest::x_geometry(window);
        mapped = where && where->viewable;
        if (!mapped)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(mapped) << "the window was not mapped";
    EXPECT_TRUE(wintest::shows_words(window)) << "mapped with nothing drawn in it: what lies beneath shows";
}

// The headline of the seal window as it is drawn now: its words, its box, and how far right a
// piece of its text reaches and where another begins.
struct DrawnHeadline {
    std::string words;
    int width { 0 };
    int height { 0 };
    int window_width { 0 };
    int window_height { 0 };
    int name_right { 0 };
    int rest_left { 0 };
};

DrawnHeadline drawn_headline(Shell const& shell, std::string const& name, std::string_view rest)
{
    DrawnHeadline drawn;
    PangoLayout* layout = headline_layout_of(shell, "seal");
    if (layout == nullptr)
        return drawn;
    std::string const text = pango_layout_get_text(layout);
    drawn.words = headline_words(text);
    pango_layout_get_pixel_size(layout, &drawn.width, &drawn.height);
    gtk_window_get_size(gtk_window_of(shell, "seal"), &drawn.window_width, &drawn.window_height);
    std::size_t const at = text.find(name);
    for (std::size_t i = at; at != std::string::npos && i < at + name.size(); ++i) {
        PangoRectangle box {};
        pango_layout_index_to_pos(layout, static_cast<int>(i), &box);
        drawn.name_right = std::max(drawn.name_right, std::max(box.x, box.x + box.width) / PANGO_SCALE);
    }
    PangoRectangle box {};
    pango_layout_index_to_pos(layout, static_cast<int>(text.find(rest)), &box);
    drawn.rest_left = std::min(box.x, box.x + box.width) / PANGO_SCALE;
    g_object_unref(layout);
    return drawn;
}

// A name too long for the card's lines: the headline wraps over the lines the card holds and
// cuts the name alone, in its middle; "is sealed" stays, and every word stays in the card.
TEST_F(SealFirstSight, TheCardsHeadlineKeepsTheWholeSentenceForALongName)
{
    std::string const name = "The Extraordinarily Long Named Program That Somebody Installed From A Download Site Long "
                             "Ago Version "
        + k_pid + " Edition";
    s_guard->hold_status(true);
    wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, true); });
    ASSERT_TRUE(spin_until(shows_words, 30s)) << "the headline was not drawn";
    DrawnHeadline const drawn = drawn_headline(shell(), "The", "is sealed");
    EXPECT_TRUE(drawn.words.starts_with("The Extra")) << drawn.words;
    EXPECT_TRUE(drawn.words.ends_with(" Edition is sealed")) << drawn.words;
    EXPECT_NE(drawn.words.find("…"), std::string::npos) << drawn.words;
    EXPECT_GT(drawn.height, 100) << "wrapped over several lines";
    EXPECT_LE(drawn.width, drawn.window_width - 64);
    EXPECT_LE(drawn.height, drawn.window_height - 64);
}

// Names too long for the card, of letters with combining accents and of flags: the headline is
// cut between user-perceived characters only, so no accent stands alone on the ellipsis and
// no flag is split into its two letters.
TEST_F(SealFirstSight, TheCardsHeadlineCutsNoCharacterInTwo)
{
    std::string accented, flags;
    for (int i = 0; i < 200; ++i)
        accented += "e\u0301";
    for (int i = 0; i < 100; ++i)
        flags += "\U0001F1F3\U0001F1F4\U0001F1E9\U0001F1EA";
    s_guard->hold_status(true);
    for (std::string const& name : { accented, flags }) {
        wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, true); });
        ASSERT_TRUE(spin_until(shows_words, 30s)) << "the headline was not drawn";
        std::string const words = drawn_headline(shell(), "", "is sealed").words;
        std::size_t const cut = words.find("…");
        ASSERT_NE(cut, std::string::npos) << words;
        std::vector<std::size_t> const starts = grapheme_starts(words);
        EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), cut)) << words;
        EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), cut + std::string("…").size())) << words;
        EXPECT_EQ(grapheme_starts(words.substr(0, cut)).size() + grapheme_starts(words.substr(cut)).size(), starts.size() + 1)
            << "a character on both sides of the ellipsis: " << words;
        shell().close_window("seal");
        ASSERT_TRUE(spin_until([] { return gtk_window_of(shared_shell(), "seal") == nullptr; }));
    }
}

// A right-to-left name: the sentence reads as the page has it, the name first and "is sealed"
// to its right, whatever direction the name's script writes in.
TEST_F(SealFirstSight, ARightToLeftNameStandsWhereThePageHasIt)
{
    std::string const name = "\u05DE\u05D7\u05E9\u05D1\u05D5\u05DF " + k_pid;
    s_guard->hold_status(true);
    wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, true); });
    ASSERT_TRUE(spin_until(shows_words, 30s)) << "the headline was not drawn";
    DrawnHeadline const drawn = drawn_headline(shell(), name, "is sealed");
    EXPECT_EQ(drawn.words, name + " is sealed");
    EXPECT_LE(drawn.name_right, drawn.rest_left) << "\"is sealed\" stands left of the name";
}

TEST_F(SealFirstSight, TheWindowKeptReadyShowsTheNewProgramNotItsEmptyScreen)
{
    shell().show_window(k_main_window.label); // its page, and with it the window kept ready
    shell().close_window(k_main_window.label);
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    std::string const name = "Ready Game " + k_pid;
    expect_first_sight([&](AppHandle const& app) { seal_app(app, name, false, false); }, name + " is sealed");
}

TEST_F(SealFirstSight, TheAwayQuestionShowsOnlyAsTheQuestion)
{
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    s_guard->set_status_reply(wintest::FakeGuard::k_away_status);
    expect_first_sight([](AppHandle const& app) { away_question(app); }, "Did you work?");
}

// A second program closed before the first one's screen came up: the window shows the second,
// never the first on its way.
TEST_F(SealFirstSight, ALaterProgramIsTheOneFirstSeen)
{
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, 120s));
    std::string const first = "Early Game " + k_pid, second = "Later Game " + k_pid;
    expect_first_sight(
        [&](AppHandle const& app) {
            seal_app(app, first, false, false);
            seal_app(app, second, true, false);
        },
        "Time's up on " + second);
}

}
}
