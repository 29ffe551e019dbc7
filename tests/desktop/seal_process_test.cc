// The web processes behind the seal window kept ready and the main window under Xvfb, in a
// program of its own: the app's first page starts a process, and every later page joins it.

#include "app/pages/app_config.h"
#include "app/desktop/seal_window.h"
#include "tests/support/desktop/guarded_suite.h"
#include "tests/support/desktop/window_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace dorv::app {
namespace {

using wintest::shared_shell;
using wintest::spin_until;
using wintest::web_processes;

class SealProcess : public wintest::GuardedSuite<> {
protected:
    static Shell& shell() { return shared_shell(); }
};

// The main window opened while the seal window is kept ready in a web process of its own (as in
// the app's first minutes): its page joins that process rather than starting a second one, so
// once those minutes are over the app keeps one web process, not two for good.
TEST_F(SealProcess, TheMainWindowOpenedBesideTheWindowKeptReadySharesItsWebProcess)
{
    ASSERT_EQ(web_processes(), 0) << "no page of this program before";
    // As the app starts hidden: the main window made first, its page loaded when it shows; then
    // the seal window kept ready.
    ASSERT_TRUE(shell().create_window(k_main_window, k_main_window.page));
    keep_seal_window_ready(shell(), true);
    ASSERT_TRUE(spin_until([] { return shell().page_ready("seal-spare"); }, std::chrono::seconds(60)));
    ASSERT_EQ(web_processes(), 1);

    // "Open Dorv".
    shell().show_window(k_main_window.label);
    prepare_seal_window(shell());
    ASSERT_TRUE(spin_until([] { return shell().page_ready("main"); }, std::chrono::seconds(60)));
    EXPECT_EQ(web_processes(), 1) << "the main page started a web process beside the one kept ready";

    keep_seal_window_ready(shell(), false);
    EXPECT_TRUE(shell().page_ready("seal-spare")) << "kept ready for good beside the main page";
    EXPECT_EQ(web_processes(), 1);
    shell().close_window(k_main_window.label);
    ASSERT_TRUE(spin_until([] { return gtk_window_of(shell(), "main") == nullptr; }));
}

}
}
