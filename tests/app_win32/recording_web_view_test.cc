// The recording web view that stands in for the page in the Windows shell's tests: what the
// backend asks of a page is recorded, and a test plays the page's part (loads, lost processes,
// async answers, bridge messages and the shell's replies to them).

#include "tests/app_win32/backend_fixture.h"

#include <thread>

namespace dorv::app::win32 {
namespace {

using namespace std::chrono_literals;

using RecordingWebView = BackendTest;

// answer_async sets how the next call_async is answered, not the one already waiting: the first
// call, made before any setting, answers true, the one after False answers false, and the one
// after Held waits for release_held.
TEST_F(RecordingWebView, TheRecordingWebViewRecordsWhatThePageIsAsked)
{
    EventLog& seal = make(k_card_spec);
    std::shared_ptr<RecordedPage> page = m_views.latest("seal");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->host(), handle(seal));
    EXPECT_EQ(page->bridge(), "function (send) {}");

    seal.window->load("dorv://app/seal.html?app=Steam&ended=0&card=1");
    // Load events reach the window only on a later turn of the loop, so right after load the page
    // is not ready yet.
    EXPECT_FALSE(page->ready()) << "a load takes a turn of the loop";
    ASSERT_TRUE(turn_until([&] { return page->ready(); }));
    EXPECT_EQ(seal.names, (std::vector<std::string> { "load_started", "load_finished" }));

    seal.window->run_script(R"(window.showSeal && window.showSeal({"app":"Steam","ended":false}))");
    std::vector<bool> answers;
    seal.window->call_async("return true;", [&](bool answer) { answers.push_back(answer); });
    page->answer_async(AsyncAnswer::False);
    seal.window->call_async("return drawn;", [&](bool answer) { answers.push_back(answer); });
    page->answer_async(AsyncAnswer::Held);
    seal.window->call_async("return later;", [&](bool answer) { answers.push_back(answer); });
    // Only two answers are awaited; the settle that follows gives the held call a chance to answer
    // early, which the check below would catch.
    ASSERT_TRUE(turn_until([&] { return answers.size() == 2; }));
    settle();
    EXPECT_EQ(answers, (std::vector<bool> { true, false })) << "the held one waits";
    // The held call is answered with the value given here, so the third answer must be true.
    page->release_held(true);
    ASSERT_TRUE(turn_until([&] { return answers.size() == 3; }));
    EXPECT_TRUE(answers[2]);

    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/seal.html?app=Steam&ended=0&card=1" });
    EXPECT_EQ(page->scripts(),
        std::vector<std::string> { R"(window.showSeal && window.showSeal({"app":"Steam","ended":false}))" });
    // Every async body is recorded in the order it was asked, the held one included.
    EXPECT_EQ(page->async_bodies(), (std::vector<std::string> { "return true;", "return drawn;", "return later;" }));
}

TEST_F(RecordingWebView, PagesLoadWhenTheTestSaysAndCanLoseTheirProcess)
{
    // With WhenTold a load starts but finishes only when the test calls page_loaded.
    m_views.set_loading(Loading::WhenTold);
    EventLog& main_window = make(k_main_window);
    std::shared_ptr<RecordedPage> page = m_views.latest("main");
    ASSERT_NE(page, nullptr);
    main_window.window->load("dorv://app/index.html");
    // Two settles show that turning the loop alone never finishes a WhenTold load.
    settle();
    settle();
    EXPECT_EQ(main_window.names, std::vector<std::string> { "load_started" });
    EXPECT_FALSE(page->ready());

    // A load overtaken by a newer one: only the newer one's end is heard.
    main_window.window->load("dorv://app/index.html#again");
    // page_loaded finishes only the newest load, so two starts are heard but one finish.
    page->page_loaded();
    ASSERT_TRUE(turn_until([&] { return page->ready(); }));
    EXPECT_EQ(main_window.names, (std::vector<std::string> { "load_started", "load_started", "load_finished" }));

    std::vector<bool> answers;
    // Held is set before the call, so the call waits; ending the web process then answers it
    // false.
    page->answer_async(AsyncAnswer::Held);
    main_window.window->call_async("return await drawn;", [&](bool answer) { answers.push_back(answer); });
    page->end_process();
    ASSERT_TRUE(turn_until([&] { return main_window.heard("web_process_ended"); }));
    EXPECT_FALSE(page->ready());
    EXPECT_EQ(answers, std::vector<bool> { false }) << "what ran in the page never answers true";
}

TEST_F(RecordingWebView, BridgeMessagesFromThePageGetTheShellsAnswer)
{
    EventLog& timer = make(k_timer_spec);
    std::shared_ptr<RecordedPage> page = m_views.latest("timer");
    timer.window->load("dorv://app/timer.html");
    ASSERT_TRUE(turn_until([&] { return page->ready(); }));

    // Sent from another thread, as a test driving the app end to end does.
    std::thread([&] {
        page->send_from_page(R"({"kind":"invoke","command":"guard","args":{}})");
        page->send_from_page(R"({"kind":"window","op":"close"})");
    }).join();
    // Each message is kept as a pair of its text and the address the page had when it was sent.
    ASSERT_TRUE(turn_until([&] { return timer.messages.size() == 2; }));
    EXPECT_EQ(timer.messages[0].first, R"({"kind":"invoke","command":"guard","args":{}})");
    EXPECT_EQ(timer.messages[0].second, "dorv://app/timer.html");

    // Answered from any thread; the page gets the bridge's reply text.
    std::thread([&] { timer.answers[0](json::Value(42)); }).join();
    // A failure answer becomes an error reply with ok false, here answered on the test's own
    // thread.
    timer.answers[1](Result<json::Value>::failure("the bridge is not available to this page"));
    // The replies are awaited through the views with a ten-second limit.
    ASSERT_TRUE(m_views.wait_until([&] { return page->replies().size() == 2; }, 10s));
    EXPECT_EQ(page->replies(), (std::vector<std::string> { R"({"ok":true,"value":42})",
                                   R"({"error":"the bridge is not available to this page","ok":false})" }));
}

// Closing the window answers a held call false; acts of the page after that change neither events
// nor the record.
TEST_F(RecordingWebView, AClosedWindowsPageIsGoneButItsRecordStays)
{
    EventLog& seal = make(k_card_spec);
    std::shared_ptr<RecordedPage> page = m_views.latest("seal");
    seal.window->load("dorv://app/seal.html?away=1&card=0");
    page->answer_async(AsyncAnswer::Held);
    std::vector<bool> answers;
    seal.window->call_async("return await drawn;", [&](bool answer) { answers.push_back(answer); });

    // The page is gone at once after request_close, before any turn of the loop.
    seal.window->request_close();
    EXPECT_TRUE(page->gone());
    ASSERT_TRUE(turn_until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool> { false });
    // The page's acts come to nothing once it is gone.
    page->page_loaded();
    page->send_from_page("{}");
    settle();
    settle();
    // No load_started is heard either: the load's events would only come on a later turn, and by
    // then the page was gone.
    EXPECT_EQ(seal.names, (std::vector<std::string> { "close_requested", "destroyed" }));
    EXPECT_EQ(page->navigations(), std::vector<std::string> { "dorv://app/seal.html?away=1&card=0" });
}

}
}
