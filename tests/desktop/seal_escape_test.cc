// Esc closes a seal when its user presses it there, and only then. A key that the X server takes
// to be held down (its release sent past the server, as `xdotool key --window` does once the
// window it pressed the key in has gone) repeats into every window that takes the keyboard: a
// seal that comes up meanwhile stays up, with its headline or with its page, until Esc is let go
// and pressed again.

#include "app/desktop/seal_window.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using wintest::shared_shell;
using wintest::spin_until;

std::string const k_pid = std::to_string(::getpid());

bool xdotool(std::string const& arguments) { return std::system(("/usr/bin/xdotool " + arguments).c_str()) == 0; }

class SealEscape : public wintest::GuardedSuite<> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GuardedSuite::SetUp());
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/xdotool")) << "xdotool is missing: bash scripts/setup.sh --ui";
    }

    void TearDown() override
    {
        xdotool("keyup Escape");
        s_guard->hold_status(false);
        shell().close_window("seal");
        spin_until([] { return !shell().has_window("seal"); });
    }

    static Shell& shell() { return shared_shell(); }
    static bool gone() { return !shell().has_window("seal"); }
};

TEST_F(SealEscape, AnEscHeldSinceBeforeTheSealComesUpDoesNotCloseIt)
{
    for (bool const headline : { true, false }) {
        SCOPED_TRACE(headline ? "its headline up" : "its page up");
        // The page waits for the guard's answer to draw: its headline stays up meanwhile.
        s_guard->hold_status(headline);
        ASSERT_TRUE(xdotool("keydown Escape"));
        std::string const name = "Held Game " + k_pid;
        wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, false); });
        ASSERT_TRUE(spin_until([&] { return shell().visible("seal") && shell().headline_shown("seal") == headline; }, 60s));
        // Long enough for the X server to repeat the key (after 660 ms, then every 40 ms).
        EXPECT_FALSE(spin_until(gone, 1500ms)) << "closed by a key held since before it came";
        ASSERT_TRUE(xdotool("keyup Escape"));
        EXPECT_FALSE(spin_until(gone, 500ms)) << "closed by letting go a key held since before it came";

        ASSERT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(spin_until(gone, 30s)) << "Esc did not close the seal";
    }
}

// A seal closes once Esc is let go, so the tool's press and its release both reach the seal
// through the X server, and no key is left held.
TEST_F(SealEscape, EscClosesTheSealOnceLetGo)
{
    for (bool const headline : { true, false }) {
        SCOPED_TRACE(headline ? "its headline up" : "its page up");
        s_guard->hold_status(headline);
        std::string const name = "Let Go Game " + k_pid;
        wintest::run_beside_loop([&] { seal_app(AppHandle(shell()), name, false, false); });
        ASSERT_TRUE(spin_until([&] { return shell().visible("seal") && shell().headline_shown("seal") == headline; }, 60s));
        ASSERT_TRUE(xdotool("keydown Escape"));
        EXPECT_FALSE(spin_until(gone, 500ms)) << "closed while Esc was still down";
        ASSERT_TRUE(xdotool("keyup Escape"));
        EXPECT_TRUE(spin_until(gone, 30s)) << "Esc did not close the seal";
    }
}

}
}
